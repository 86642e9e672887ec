// The foot of a sheet that saves as it goes: one Done button that closes it.
export function DoneFoot({ onDone }: { onDone: () => void }) {
  return (
    <div className="sheet-foot">
      <button type="button" className="btn primary" onClick={onDone}>
        Done
      </button>
    </div>
  );
}
