// One block (assistant or embedding) of the model settings: the provider, then that provider's
// fields, the Pull button and the status line. The onboarding page stacks each label over its
// field; the Settings window sets labels in its 128-pixel column.
import { useId, type ReactNode } from "react";
import { ModelInput, ModelSelect } from "@/components/model-input";
import { ModelStatusLine } from "@/components/model-status-line";
import { PullButton } from "@/components/pull-button";
import { SettingsRow } from "@/components/settings-row";
import type { Presence } from "@/state/model-checks";
import { hostedOption, selectedModel } from "@/state/model-config-edits";
import { DEFAULT_OLLAMA_URL, type OllamaCheck, type PullProgress } from "@/ollama/client";
import type { ModelConfig } from "@/state/model-config";

export interface ProviderChoice {
  value: string;
  label: string;
  /** The model field's placeholder for this provider. */
  modelPlaceholder: string;
  /** The API key field's placeholder, for hosted providers. */
  keyPlaceholder?: string;
}

export type ModelBlockLayout = "stacked" | "rows";

interface ModelBlockProps {
  heading: string;
  providers: ProviderChoice[];
  layout: ModelBlockLayout;
  block: ModelConfig["assistant"] | ModelConfig["embedding"];
  check: OllamaCheck | null;
  present: Presence;
  pulling: boolean;
  progress: PullProgress | null;
  /** Where the Pull button sits: at the model field's right end, or below it. */
  pullPlacement?: "inline" | "below";
  /** The status line under a hosted provider's model field; none when absent. */
  hostedStatus?: string;
  onProvider: (value: string) => void;
  onOllamaUrl: (value: string) => void;
  onModel: (value: string) => void;
  onApiKey: (value: string) => void;
  onPull: () => void;
  children?: ReactNode;
}

function StackedField({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-xs font-semibold text-gray-300">
        {label}
      </label>
      {children(id)}
    </div>
  );
}

function BlockField({
  layout,
  label,
  children,
}: {
  layout: ModelBlockLayout;
  label: string;
  children: (id: string) => ReactNode;
}) {
  return layout === "rows" ? (
    <SettingsRow label={label}>{children}</SettingsRow>
  ) : (
    <StackedField label={label}>{children}</StackedField>
  );
}

export function ModelBlock(props: ModelBlockProps) {
  const { block, layout, check, present } = props;
  const local = block.selected === "ollama";
  const provider = props.providers.find((p) => p.value === block.selected);
  const offerPull = local && check?.running === true && present === false;
  const pullPlacement = props.pullPlacement ?? "inline";
  const pullButton = offerPull ? (
    <PullButton
      pulling={props.pulling}
      progress={props.progress}
      onPull={props.onPull}
      className={layout === "rows" ? "self-start" : undefined}
    />
  ) : null;
  const providerSelect = (attrs: { id?: string; "aria-label"?: string; className?: string }) => (
    <ModelSelect {...attrs} value={block.selected} onChange={(e) => props.onProvider(e.target.value)}>
      {props.providers.map((p) => (
        <option key={p.value} value={p.value}>
          {p.label}
        </option>
      ))}
    </ModelSelect>
  );
  const statusLine = local ? (
    <ModelStatusLine present={present} pulling={props.pulling} progress={props.progress} />
  ) : props.hostedStatus ? (
    <p className="text-xs text-gray-400">{props.hostedStatus}</p>
  ) : null;
  const modelField = (id: string) => (
    <div className="flex items-center gap-2">
      <ModelInput
        id={id}
        placeholder={provider?.modelPlaceholder}
        value={selectedModel(block)}
        onChange={(e) => props.onModel(e.target.value)}
      />
      {pullPlacement === "inline" ? pullButton : null}
    </div>
  );

  return (
    <section className={layout === "rows" ? "flex flex-col gap-2" : "flex flex-col gap-3"}>
      {layout === "rows" ? (
        <>
          <SettingsRow className="pt-2">
            <h3 className="pt-1 text-sm font-semibold text-gray-100">{props.heading}</h3>
          </SettingsRow>
          <SettingsRow label="Provider">{(id) => providerSelect({ id })}</SettingsRow>
        </>
      ) : (
        <div className="flex items-center justify-between gap-3">
          <h3 className="text-sm font-semibold text-gray-100">{props.heading}</h3>
          {providerSelect({ "aria-label": `${props.heading} provider`, className: "w-40" })}
        </div>
      )}
      {local ? (
        <BlockField layout={layout} label="Ollama URL">
          {(id) => (
            <ModelInput
              id={id}
              placeholder={DEFAULT_OLLAMA_URL}
              value={block.options.ollama.url}
              onChange={(e) => props.onOllamaUrl(e.target.value)}
            />
          )}
        </BlockField>
      ) : (
        <BlockField layout={layout} label="API Key">
          {(id) => (
            <ModelInput
              id={id}
              type="password"
              placeholder={provider?.keyPlaceholder}
              value={hostedOption(block)?.api_key ?? ""}
              onChange={(e) => props.onApiKey(e.target.value)}
            />
          )}
        </BlockField>
      )}
      {layout === "rows" ? (
        <SettingsRow label="Model">
          {(id) => (
            <>
              {modelField(id)}
              {pullPlacement === "below" ? pullButton : null}
              {statusLine}
            </>
          )}
        </SettingsRow>
      ) : (
        <div className="flex flex-col gap-1">
          <StackedField label="Model">
            {(id) => (
              <>
                {modelField(id)}
                {pullPlacement === "below" ? pullButton : null}
              </>
            )}
          </StackedField>
          {statusLine}
        </div>
      )}
      {props.children}
    </section>
  );
}
