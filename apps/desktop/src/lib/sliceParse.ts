// A JSON text of many megabytes parsed a slice at a time, the page given back between slices:
// one JSON.parse of the whole would hold it for as long as that takes. The two outer levels of
// objects are put together here, member by member; an array among them is parsed in runs of its
// elements, each run by JSON.parse. A run of records ends where the next record seems to begin,
// found by its first key rather than by walking every element, and is taken only if it parses
// whole: a run that parses ends where its last element does. The value is the one JSON.parse
// gives; a text that is no JSON fails as JSON.parse fails on it.

/** Texts shorter than this are parsed at once. */
export const SLICED_PARSE_CHARS = 1 << 20;
// The characters of array elements parsed by one JSON.parse.
const RUN_CHARS = 1 << 18;
// Work done between two returns to the page.
const SLICE_MS = 20;
// Levels of objects put together member by member: the envelope and its value.
const OPEN_LEVELS = 2;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

class NotSliced extends Error {}

/** Lets other tasks of the page run: a message to itself, which a timer's clamping does not delay. */
export function nextTask(): Promise<void> {
  if (typeof MessageChannel !== "function") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

class Slicer {
  private at = 0;
  private since = performance.now();

  constructor(
    private readonly text: string,
    private readonly pause: () => Promise<void>,
    private readonly sliceMs: number,
  ) {}

  async whole(): Promise<unknown> {
    const value = await this.value(0);
    this.skipSpace();
    if (this.at !== this.text.length) throw new NotSliced();
    return value;
  }

  private async breathe(): Promise<void> {
    if (performance.now() - this.since < this.sliceMs) return;
    await this.pause();
    this.since = performance.now();
  }

  private skipSpace(): void {
    while (isSpace(this.text.charCodeAt(this.at))) this.at++;
  }

  private expect(c: number): void {
    this.skipSpace();
    if (this.text.charCodeAt(this.at) !== c) throw new NotSliced();
    this.at++;
  }

  // The index after the string that opens at `from`.
  private stringEnd(from: number): number {
    let next = from + 1;
    for (;;) {
      const quote = this.text.indexOf('"', next);
      if (quote < 0) throw new NotSliced();
      let backslashes = 0;
      while (this.text.charCodeAt(quote - 1 - backslashes) === BACKSLASH) backslashes++;
      if (backslashes % 2 === 0) return quote + 1;
      next = quote + 1;
    }
  }

  // The index after the value that starts at `from` (no space before it).
  private valueEnd(from: number): number {
    const text = this.text;
    let i = from;
    let depth = 0;
    for (;;) {
      const c = text.charCodeAt(i);
      if (Number.isNaN(c)) throw new NotSliced();
      if (c === QUOTE) {
        i = this.stringEnd(i);
        if (depth === 0) return i;
        continue;
      }
      if (c === OPEN_BRACE || c === OPEN_BRACKET) {
        depth++;
      } else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
        if (depth === 0) return i;
        depth--;
        if (depth === 0) return i + 1;
      } else if (depth === 0 && (c === COMMA || c === COLON || isSpace(c))) {
        return i;
      }
      i++;
    }
  }

  private async value(level: number): Promise<unknown> {
    this.skipSpace();
    const c = this.text.charCodeAt(this.at);
    if (level < OPEN_LEVELS && c === OPEN_BRACE) return this.object(level);
    if (level <= OPEN_LEVELS && c === OPEN_BRACKET) return this.array();
    const end = this.valueEnd(this.at);
    const value: unknown = JSON.parse(this.text.slice(this.at, end));
    this.at = end;
    return value;
  }

  private async object(level: number): Promise<Record<string, unknown>> {
    const out: Record<string, unknown> = {};
    this.at++;
    this.skipSpace();
    if (this.text.charCodeAt(this.at) === CLOSE_BRACE) {
      this.at++;
      return out;
    }
    for (;;) {
      this.skipSpace();
      if (this.text.charCodeAt(this.at) !== QUOTE) throw new NotSliced();
      const keyEnd = this.stringEnd(this.at);
      const key = JSON.parse(this.text.slice(this.at, keyEnd)) as string;
      this.at = keyEnd;
      this.expect(COLON);
      const value = await this.value(level + 1);
      // As JSON.parse makes it: an own member, "__proto__" too.
      Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
      this.skipSpace();
      const next = this.text.charCodeAt(this.at++);
      if (next === CLOSE_BRACE) return out;
      if (next !== COMMA) throw new NotSliced();
    }
  }

  private async array(): Promise<unknown[]> {
    const out: unknown[] = [];
    const text = this.text;
    this.at++;
    this.skipSpace();
    if (text.charCodeAt(this.at) === CLOSE_BRACKET) {
      this.at++;
      return out;
    }
    const shape = this.recordShape();
    for (;;) {
      const runStart = this.at;
      const cut = shape ? this.likelyCut(runStart + RUN_CHARS, shape) : -1;
      const run = cut < 0 ? null : parseRun(text.slice(runStart, cut));
      if (run) {
        for (const item of run) out.push(item);
        this.at = cut + 1;
        this.skipSpace();
      } else if (this.exactRun(out)) {
        return out;
      }
      await this.breathe();
    }
  }

  /**
   * The elements from here to the first comma after a run's length, or to the array's end, found
   * one by one and parsed as one run; true once the array has ended.
   */
  private exactRun(out: unknown[]): boolean {
    const text = this.text;
    const runStart = this.at;
    for (;;) {
      this.skipSpace();
      const end = this.valueEnd(this.at);
      if (end === this.at) throw new NotSliced();
      this.at = end;
      this.skipSpace();
      const next = text.charCodeAt(this.at);
      if (next !== COMMA && next !== CLOSE_BRACKET) throw new NotSliced();
      if (next === CLOSE_BRACKET || this.at - runStart >= RUN_CHARS) {
        const run = JSON.parse(`[${text.slice(runStart, this.at)}]`) as unknown[];
        for (const item of run) out.push(item);
        this.at++;
        return next === CLOSE_BRACKET;
      }
      this.at++;
    }
  }

  // An array of records, its first element an object written without space: how its next
  // elements begin (a comma and the first key) and the keys they have.
  private recordShape(): RecordShape | null {
    const text = this.text;
    if (text.charCodeAt(this.at) !== OPEN_BRACE || text.charCodeAt(this.at + 1) !== QUOTE) return null;
    const keyEnd = this.stringEnd(this.at + 1);
    if (text.charCodeAt(keyEnd) !== COLON) return null;
    const first: unknown = JSON.parse(text.slice(this.at, this.valueEnd(this.at)));
    return { opening: `,${text.slice(this.at, keyEnd + 1)}`, keys: Object.keys(first as object).join(",") };
  }

  /**
   * A comma at or after `from` that likely parts two elements of the array: the object after it
   * begins and has its keys as the first element does. A nested record may look so too; the run
   * up to the comma is parsed only if it is whole, which a wrong guess is not.
   */
  private likelyCut(from: number, shape: RecordShape): number {
    const text = this.text;
    let comma = text.indexOf(shape.opening, from);
    for (let tries = 0; comma >= 0 && tries < CUT_TRIES; tries++) {
      const end = this.valueEnd(comma + 1);
      const record: unknown = JSON.parse(text.slice(comma + 1, end));
      if (Object.keys(record as object).join(",") === shape.keys) return comma;
      comma = text.indexOf(shape.opening, comma + 1);
    }
    return -1;
  }
}

interface RecordShape {
  readonly opening: string;
  readonly keys: string;
}

// Guesses at a run's end before its elements are found one by one.
const CUT_TRIES = 64;

/** The elements of the run `elements` (their text, commas between), or null when it is not whole JSON. */
function parseRun(elements: string): unknown[] | null {
  try {
    return JSON.parse(`[${elements}]`) as unknown[];
  } catch (error) {
    if (error instanceof SyntaxError) return null;
    throw error;
  }
}

/**
 * JSON.parse of `text`, in slices when it is long: once a slice has taken `sliceMs`, `pause`
 * lets the page run. Resolves with the same value, or rejects with JSON.parse's own error.
 */
export async function parseInSlices(
  text: string,
  pause: () => Promise<void> = nextTask,
  sliceMs = SLICE_MS,
): Promise<unknown> {
  if (text.length < SLICED_PARSE_CHARS) return JSON.parse(text);
  try {
    return await new Slicer(text, pause, sliceMs).whole();
  } catch (error) {
    if (!(error instanceof NotSliced) && !(error instanceof SyntaxError)) throw error;
    // Not JSON after all: its own parse says why.
    return JSON.parse(text);
  }
}
