import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import {
  cloneElement,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
  type ReactNode,
  type Ref,
  type RefObject,
  type SyntheticEvent,
} from "react";
import { TooltipContent } from "./tooltip";

type Handler = (event: SyntheticEvent) => void;

// The trigger events that the tooltip's machinery listens to.
const EVENTS = ["onPointerMove", "onPointerLeave", "onPointerDown", "onFocus", "onBlur", "onClick"] as const;
type EventName = (typeof EVENTS)[number];
type MachineryProps = Partial<Record<EventName, Handler>> & { "aria-describedby"?: string; "data-state"?: string };
type TriggerProps = Partial<Record<EventName | "onPointerEnter", Handler>> & { ref?: Ref<HTMLElement> };

/**
 * Takes the trigger's place inside the tooltip's machinery without drawing anything: the
 * machinery gets the trigger's element as its anchor, and its handlers and attributes go to
 * the trigger, which stays the element it was.
 */
function StandIn({
  ref,
  element,
  onProps,
  ...props
}: MachineryProps & {
  ref?: Ref<HTMLElement>;
  element: RefObject<HTMLElement | null>;
  onProps: (props: MachineryProps) => void;
}) {
  useImperativeHandle(ref, () => element.current!, [element]);
  useLayoutEffect(() => onProps(props));
  return null;
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === "function") ref(value);
  else if (ref) ref.current = value;
}

/**
 * A tooltip over one trigger element whose machinery mounts at the first pointer entry or
 * focus. Until then the trigger is drawn bare, so a page of a hundred such triggers renders
 * once rather than again for every tooltip registering its trigger.
 */
export function LazyTooltip({ content, children }: { content: ReactNode; children: ReactElement<TriggerProps> }) {
  const element = useRef<HTMLElement | null>(null);
  const [armed, setArmed] = useState(false);
  const machinery = useRef<MachineryProps>({});
  // Drawn bare, the trigger carries what the machinery's closed tooltip gives it.
  const [attributes, setAttributes] = useState<{ describedBy?: string; state?: string }>({ state: "closed" });
  // The entry or focus that armed the tooltip, handed to the machinery once it is there.
  const pending = useRef<{ name: "onPointerMove" | "onFocus"; event: SyntheticEvent } | undefined>(undefined);
  const pressed = useRef(false);

  const onProps = useCallback((props: MachineryProps) => {
    machinery.current = props;
    const describedBy = props["aria-describedby"];
    const state = props["data-state"];
    setAttributes((a) => (a.describedBy === describedBy && a.state === state ? a : { describedBy, state }));
    const first = pending.current;
    pending.current = undefined;
    if (first) props[first.name]?.(first.event);
  }, []);

  const own = children.props;
  const ownRef = own.ref;
  const setElement = useCallback(
    (node: HTMLElement | null) => {
      element.current = node;
      assignRef(ownRef, node);
    },
    [ownRef],
  );

  const arm = (name: "onPointerMove" | "onFocus", event: SyntheticEvent) => {
    if (armed || (name === "onFocus" && pressed.current)) return;
    pending.current = { name, event };
    setArmed(true);
  };
  const handlers: Partial<Record<EventName | "onPointerEnter", Handler>> = {
    onPointerEnter: (event) => {
      own.onPointerEnter?.(event);
      arm("onPointerMove", event);
    },
  };
  for (const name of EVENTS) {
    handlers[name] = (event) => {
      own[name]?.(event);
      if (armed) machinery.current[name]?.(event);
      else if (name === "onFocus") arm("onFocus", event);
      else if (name === "onPointerDown") {
        // As with the machinery: a press opens nothing, nor does the focus that follows it.
        pending.current = undefined;
        pressed.current = true;
        document.addEventListener("pointerup", () => (pressed.current = false), { once: true });
      } else if (name === "onPointerLeave" || name === "onBlur") pending.current = undefined;
    };
  }

  return (
    <>
      {cloneElement(children, {
        ...handlers,
        ref: setElement,
        ...(attributes.state !== undefined && { "data-state": attributes.state }),
        ...(attributes.describedBy !== undefined && { "aria-describedby": attributes.describedBy }),
      } as TriggerProps)}
      {armed && (
        <TooltipPrimitive.Root>
          <TooltipPrimitive.Trigger asChild>
            <StandIn element={element} onProps={onProps} />
          </TooltipPrimitive.Trigger>
          <TooltipContent>{content}</TooltipContent>
        </TooltipPrimitive.Root>
      )}
    </>
  );
}
