// Terminal colour codes in run logs. Only escape-led sequences count: a log can hold
// "[31m" or "250ms" as ordinary text, and the runner keeps the escape characters.

export const LOG_DEFAULT_COLOUR = "rgb(129 129 129)";

const COLOURS: Readonly<Record<string, string>> = {
  "30": "rgb(17 24 39)",
  "31": "rgb(239 68 68)",
  "32": "rgb(34 197 94)",
  "33": "rgb(234 179 8)",
  "34": "rgb(59 130 246)",
  "35": "rgb(168 85 247)",
  "36": "rgb(6 182 212)",
  "37": "rgb(209 213 219)",
};

export interface ColouredPiece {
  text: string;
  /** The piece's colour; the log view's default colour when absent. */
  colour?: string;
}

/** Cuts the text at every ESC "[" one-or-two-digits "m"; each piece takes its opener's colour. */
export function splitColourCodes(text: string): ColouredPiece[] {
  const pieces: ColouredPiece[] = [];
  const re = /\x1b\[(\d{1,2})m/g;
  let colour: string | undefined;
  let from = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > from) pieces.push(piece(text.slice(from, m.index), colour));
    colour = COLOURS[m[1]!];
    from = m.index + m[0].length;
  }
  if (from < text.length) pieces.push(piece(text.slice(from), colour));
  return pieces;
}

function piece(text: string, colour: string | undefined): ColouredPiece {
  return colour === undefined ? { text } : { text, colour };
}

export interface LogLine {
  /** The line without its colour codes. */
  text: string;
  pieces: ColouredPiece[];
}

// A tab reaches the next multiple of eight columns; counted as eight, the width is never short.
const TAB_WIDTH = 8;

/**
 * The log's lines (cut at line feeds, a colour carried over from the line before) and the
 * widest line's width in columns.
 */
export function logLines(text: string): { lines: LogLine[]; widest: number } {
  const lines: LogLine[] = [];
  let current: LogLine = { text: "", pieces: [] };
  let widest = 0;
  const end = () => {
    let width = 0;
    for (const ch of current.text) width += ch === "\t" ? TAB_WIDTH : 1;
    widest = Math.max(widest, width);
    lines.push(current);
    current = { text: "", pieces: [] };
  };
  if (!text) return { lines, widest };
  for (const p of splitColourCodes(text)) {
    const parts = p.text.split("\n");
    parts.forEach((part, i) => {
      if (i > 0) end();
      if (part) {
        current.pieces.push(piece(part, p.colour));
        current.text += part;
      }
    });
  }
  end();
  return { lines, widest };
}
