// One block (assistant or embedding) of the Settings window's General tab.
import { ModelInput, ModelSelect } from "@/components/model-input";
import { ModelStatusLine } from "@/components/model-status-line";
import { PullButton } from "@/components/pull-button";
import { SettingsRow } from "@/components/settings-row";
import type { Presence } from "@/components/model-checks";
import { hostedOption, selectedModel } from "@/components/model-config-edits";
import { DEFAULT_OLLAMA_URL, type OllamaCheck, type PullProgress } from "@/ollama/client";
import type { ModelConfig } from "@/state/model-config";

export interface SettingsProviderChoice {
  value: string;
  label: string;
  modelPlaceholder: string;
  /** The beginning of the provider's key format, for hosted providers. */
  keyPlaceholder?: string;
}

interface SettingsModelBlockProps {
  heading: string;
  providers: SettingsProviderChoice[];
  block: ModelConfig["assistant"] | ModelConfig["embedding"];
  check: OllamaCheck | null;
  present: Presence;
  pulling: boolean;
  progress: PullProgress | null;
  /** Where the Pull button sits: at the model field's right end, or below it. */
  pullPlacement: "inline" | "below";
  onProvider: (value: string) => void;
  onOllamaUrl: (value: string) => void;
  onModel: (value: string) => void;
  onApiKey: (value: string) => void;
  onPull: () => void;
}

export function SettingsModelBlock(props: SettingsModelBlockProps) {
  const { block, check, present } = props;
  const local = block.selected === "ollama";
  const provider = props.providers.find((p) => p.value === block.selected);
  const offerPull = local && check?.running === true && present === false;
  const pullButton = offerPull ? (
    <PullButton pulling={props.pulling} progress={props.progress} onPull={props.onPull} className="self-start" />
  ) : null;
  return (
    <section className="flex flex-col gap-2">
      <SettingsRow className="pt-2">
        <h3 className="pt-1 text-sm font-semibold text-gray-100">{props.heading}</h3>
      </SettingsRow>
      <SettingsRow label="Provider">
        {(id) => (
          <ModelSelect id={id} value={block.selected} onChange={(e) => props.onProvider(e.target.value)}>
            {props.providers.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </ModelSelect>
        )}
      </SettingsRow>
      {local ? (
        <SettingsRow label="Ollama URL">
          {(id) => (
            <ModelInput
              id={id}
              placeholder={DEFAULT_OLLAMA_URL}
              value={block.options.ollama.url}
              onChange={(e) => props.onOllamaUrl(e.target.value)}
            />
          )}
        </SettingsRow>
      ) : (
        <SettingsRow label="API Key">
          {(id) => (
            <ModelInput
              id={id}
              type="password"
              placeholder={provider?.keyPlaceholder}
              value={hostedOption(block)?.api_key ?? ""}
              onChange={(e) => props.onApiKey(e.target.value)}
            />
          )}
        </SettingsRow>
      )}
      <SettingsRow label="Model">
        {(id) => (
          <>
            <div className="flex items-center gap-2">
              <ModelInput
                id={id}
                placeholder={provider?.modelPlaceholder}
                value={selectedModel(block)}
                onChange={(e) => props.onModel(e.target.value)}
              />
              {props.pullPlacement === "inline" ? pullButton : null}
            </div>
            {props.pullPlacement === "below" ? pullButton : null}
            {local ? (
              <ModelStatusLine present={present} pulling={props.pulling} progress={props.progress} />
            ) : (
              <p className="text-xs text-gray-400">API-based</p>
            )}
          </>
        )}
      </SettingsRow>
    </section>
  );
}
