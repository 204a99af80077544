import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { SmoothButton } from "@/components/smooth-button";
import { PluginIconSquare } from "@/components/plugin-icon-square";
import { symbols } from "@/symbols/symbols";
import { entryName } from "@/lib/plugin-request";
import type { PluginMetadata } from "@/lib/plugin-types";

function Section({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      <h3 className="text-xs font-semibold text-gray-300">{heading}</h3>
      {children}
    </section>
  );
}

/** One store entry's details and its environment values, as a sheet from the bottom. */
export function StoreDrawer({
  entry,
  entered,
  onEnter,
  onAdd,
  onClose,
}: {
  entry: PluginMetadata | undefined;
  entered: ReadonlyMap<string, string>;
  onEnter: (id: string, value: string) => void;
  onAdd: (entry: PluginMetadata) => void;
  onClose: () => void;
}) {
  const block = entry?.lirn ?? undefined;
  const permissions = block?.permissions ?? [];
  const hosts = block?.["allow-net"] ?? [];
  const env = block?.env ?? [];
  return (
    <Dialog.Root open={entry !== undefined} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 bg-black/20" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed inset-x-0 bottom-0 top-8 flex flex-col rounded-t-xl border-t border-gray-800 bg-gray-950 text-gray-100 shadow-xl transition-transform duration-200 ease-out starting:translate-y-full"
        >
          <Dialog.Title className="sr-only">Add Plugin</Dialog.Title>
          {entry && (
            <>
              <Dialog.Close aria-label="Close" className="absolute right-3 top-3 text-gray-400 hover:text-gray-50">
                {symbols.Xmark}
              </Dialog.Close>
              <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4 *:shrink-0">
                <div className="flex items-center gap-3">
                  <PluginIconSquare
                    icon={block?.store?.icon || undefined}
                    bg={block?.store?.bg}
                    fallbackBg="#222"
                    size={40}
                    showPlaceholder={false}
                  />
                  <div className="flex min-w-0 flex-col">
                    <span className="truncate text-base font-semibold">{entryName(entry)}</span>
                    <span className="flex items-center gap-2 text-xs text-gray-400">
                      <span className="rounded bg-gray-800 px-1.5 font-mono">{entry.version}</span>
                      {entry.author}
                    </span>
                  </div>
                </div>
                <p className="lirn-selectable text-sm text-gray-300">{block?.description || entry.description}</p>
                {permissions.length > 0 && (
                  <Section heading="This plugin can">
                    <ul className="font-mono text-xs text-gray-300">
                      {permissions.map((p, i) => (
                        <li key={i}>- {p}</li>
                      ))}
                    </ul>
                  </Section>
                )}
                {hosts.length > 0 && (
                  <Section heading="Network access to these domains">
                    <div className="flex flex-wrap gap-1">
                      {hosts.map((h, i) => (
                        <span key={i} className="rounded bg-orange-500/20 px-1.5 text-xs text-orange-300">
                          {h}
                        </span>
                      ))}
                    </div>
                  </Section>
                )}
                {env.length > 0 && (
                  <Section heading="Required Environment Variables">
                    {env.map((v) => (
                      <label key={v.id} className="flex flex-col gap-1">
                        <span className="flex items-center gap-2 text-sm">
                          {v.name}
                          <span className="rounded bg-gray-800 px-1.5 font-mono text-[11px] text-gray-300">{v.type}</span>
                        </span>
                        <span className="text-xs text-gray-400">{v.description}</span>
                        <input
                          type={v.type === "number" ? "number" : "text"}
                          placeholder={`Enter ${v.name}`}
                          value={entered.get(v.id) ?? ""}
                          onChange={(e) => onEnter(v.id, e.target.value)}
                          className="rounded-md border border-gray-700 bg-gray-900 px-2 py-1 text-sm text-gray-50 outline-none focus:border-blue-500"
                        />
                      </label>
                    ))}
                  </Section>
                )}
              </div>
              <div className="flex justify-end gap-2 border-t border-gray-800 p-3">
                <SmoothButton accented onClick={() => onAdd(entry)}>
                  Add Plugin
                </SmoothButton>
                <SmoothButton onClick={onClose}>Cancel</SmoothButton>
              </div>
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
