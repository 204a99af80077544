// One block (assistant or embedding) of the onboarding page: provider, then the provider's fields.
import { useId, type ReactNode } from "react";
import { ModelInput, ModelSelect } from "@/components/model-input";
import { ModelStatusLine } from "@/components/model-status-line";
import { PullButton } from "@/components/pull-button";
import type { Presence } from "@/components/model-checks";
import { hostedOption, selectedModel } from "@/components/model-config-edits";
import { DEFAULT_OLLAMA_URL, type OllamaCheck, type PullProgress } from "@/ollama/client";
import type { ModelConfig } from "@/state/model-config";

export interface ProviderChoice {
  value: string;
  label: string;
  /** The model field's placeholder for this provider. */
  modelPlaceholder: string;
}

interface OnboardingModelBlockProps {
  heading: string;
  providers: ProviderChoice[];
  block: ModelConfig["assistant"] | ModelConfig["embedding"];
  check: OllamaCheck | null;
  present: Presence;
  pulling: boolean;
  progress: PullProgress | null;
  onProvider: (value: string) => void;
  onOllamaUrl: (value: string) => void;
  onModel: (value: string) => void;
  onApiKey: (value: string) => void;
  onPull: () => void;
  children?: ReactNode;
}

function Field({ label, children }: { label: string; children: (id: string) => ReactNode }) {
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

export function OnboardingModelBlock(props: OnboardingModelBlockProps) {
  const { block, providers, check, present } = props;
  const local = block.selected === "ollama";
  const placeholder = providers.find((p) => p.value === block.selected)?.modelPlaceholder;
  const offerPull = local && check?.running === true && present === false;
  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-3">
        <h3 className="text-sm font-semibold text-gray-100">{props.heading}</h3>
        <ModelSelect
          aria-label={`${props.heading} provider`}
          className="w-40"
          value={block.selected}
          onChange={(e) => props.onProvider(e.target.value)}
        >
          {providers.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </ModelSelect>
      </div>
      {local ? (
        <Field label="Ollama URL">
          {(id) => (
            <ModelInput
              id={id}
              placeholder={DEFAULT_OLLAMA_URL}
              value={block.options.ollama.url}
              onChange={(e) => props.onOllamaUrl(e.target.value)}
            />
          )}
        </Field>
      ) : (
        <Field label="API Key">
          {(id) => (
            <ModelInput
              id={id}
              type="password"
              placeholder="Enter your API key"
              value={hostedOption(block)?.api_key ?? ""}
              onChange={(e) => props.onApiKey(e.target.value)}
            />
          )}
        </Field>
      )}
      <div className="flex flex-col gap-1">
        <Field label="Model">
          {(id) => (
            <div className="flex items-center gap-2">
              <ModelInput
                id={id}
                placeholder={placeholder}
                value={selectedModel(block)}
                onChange={(e) => props.onModel(e.target.value)}
              />
              {offerPull ? <PullButton pulling={props.pulling} progress={props.progress} onPull={props.onPull} /> : null}
            </div>
          )}
        </Field>
        {local ? <ModelStatusLine present={present} pulling={props.pulling} progress={props.progress} /> : null}
      </div>
      {props.children}
    </section>
  );
}
