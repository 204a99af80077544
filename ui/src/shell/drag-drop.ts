// Native file drops onto this window (only windows created with drops enabled get them).
import { currentLabel, listen, type Unlisten } from "./ipc";

export interface DropPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: DropPosition }
  | { type: "over"; position: DropPosition }
  | { type: "leave" }
  | { type: "drop"; paths: string[]; position: DropPosition };

export function onDragDrop(handler: (event: DragDropEvent) => void): Unlisten {
  return listen<DragDropEvent>("drag-drop", handler, currentLabel());
}
