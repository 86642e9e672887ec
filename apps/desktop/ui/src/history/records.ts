// Records of the commit inspector and the file sheet, as the backend sends them.
import type { ChangeKind, PathName, RefLabel } from '../types';

export type SignatureStatus = 'good' | 'bad' | 'untrusted' | 'expired' | 'expiredKey' | 'revoked' | 'unknown';

export interface CommitSignature {
  status: SignatureStatus;
  signer: string | null;
  key: string | null;
}

export interface CommitFile extends PathName {
  oldPath: string | null;
  oldPathRaw?: string;
  kind: ChangeKind;
  additions: number | null;
  deletions: number | null;
}

export interface CommitDetail {
  oid: string;
  parents: string[];
  authorName: string;
  authorEmail: string;
  authorTime: number;
  committerName: string;
  committerTime: number;
  message: string;
  refs: RefLabel[];
  files: CommitFile[];
  signature: CommitSignature | null;
}

export interface BlameCommit {
  oid: string;
  short: string;
  authorName: string;
  authorEmail: string;
  time: number;
  summary: string;
}

export interface BlameLine {
  line: number;
  commit: number;
  text: string;
}

export interface Blame extends PathName {
  rev: string | null;
  commits: BlameCommit[];
  lines: BlameLine[];
}

export interface FileHistoryEntry extends PathName {
  oid: string;
  short: string;
  summary: string;
  authorName: string;
  authorEmail: string;
  time: number;
  kind: ChangeKind;
  additions: number | null;
  deletions: number | null;
}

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
