// Records of the commit inspector and the file sheet (kept with the other
// records) and the local date form their tooltips use.
export type {
  Blame,
  BlameCommit,
  BlameLine,
  CommitDetail,
  CommitFile,
  CommitSignature,
  FileHistoryEntry,
  SignatureStatus,
} from '../types';

// One formatter for every tooltip: toLocaleString builds a new one per call.
let dateTime: Intl.DateTimeFormat | null = null;

/** The local date and time of a Unix time, as tooltips show it (the platform's default form). */
export function localDateTime(t: number): string {
  dateTime ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });
  return dateTime.format(new Date(t * 1000));
}
