// A 2D context that records what is drawn (jsdom has no canvas), and a canvas
// stand-in that hands it out.

export type Op = { op: string; args: unknown[]; stroke: string; fill: string; width: number; dash: number[] };

export class RecordingContext {
  readonly ops: Op[] = [];
  strokeStyle = '';
  fillStyle = '';
  lineWidth = 1;
  lineCap = 'butt';
  lineJoin = 'miter';
  private dash: number[] = [];
  /** Each path as the list of its points and curves, with the state it was stroked or filled in. */
  private path: unknown[][] = [];
  readonly strokes: { path: unknown[][]; stroke: string; width: number; dash: number[] }[] = [];
  readonly fills: { path: unknown[][]; fill: string }[] = [];

  private log(op: string, args: unknown[]) {
    this.ops.push({ op, args, stroke: this.strokeStyle, fill: this.fillStyle, width: this.lineWidth, dash: [...this.dash] });
  }

  setLineDash(d: number[]) {
    this.dash = [...d];
    this.log('setLineDash', [d]);
  }
  getLineDash() {
    return [...this.dash];
  }
  setTransform(...a: number[]) {
    this.log('setTransform', a);
  }
  clearRect(...a: number[]) {
    this.log('clearRect', a);
  }
  beginPath() {
    this.path = [];
    this.log('beginPath', []);
  }
  moveTo(x: number, y: number) {
    this.path.push(['M', x, y]);
    this.log('moveTo', [x, y]);
  }
  lineTo(x: number, y: number) {
    this.path.push(['L', x, y]);
    this.log('lineTo', [x, y]);
  }
  bezierCurveTo(...a: number[]) {
    this.path.push(['C', ...a]);
    this.log('bezierCurveTo', a);
  }
  arc(...a: number[]) {
    this.path.push(['A', ...a.slice(0, 3)]);
    this.log('arc', a);
  }
  stroke() {
    this.strokes.push({ path: this.path.map((p) => [...p]), stroke: this.strokeStyle, width: this.lineWidth, dash: [...this.dash] });
    this.log('stroke', []);
  }
  fill() {
    this.fills.push({ path: this.path.map((p) => [...p]), fill: this.fillStyle });
    this.log('fill', []);
  }
  scale(...a: number[]) {
    this.log('scale', a);
  }
  save() {}
  restore() {}
}

/** A canvas-shaped object whose backing-store writes are counted. */
export function recordingCanvas() {
  const ctx = new RecordingContext();
  let width = 0;
  let height = 0;
  const sizes: [number, number][] = [];
  const canvas = {
    style: { width: '', height: '' },
    get width() {
      return width;
    },
    set width(v: number) {
      width = v;
      sizes.push([width, height]);
    },
    get height() {
      return height;
    },
    set height(v: number) {
      height = v;
      sizes.push([width, height]);
    },
    getContext: () => ctx as unknown as CanvasRenderingContext2D,
  };
  return { canvas, ctx, sizes };
}
