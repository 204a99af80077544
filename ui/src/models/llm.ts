// The LLM client: the assistant model made from the user's choice, a one-shot generation
// with tools, and a streamed reply. Failures of the service or the connection surface as
// thrown errors, never as silently ended streams.
import { createAnthropic } from "@ai-sdk/anthropic";
import { createOpenAI } from "@ai-sdk/openai";
import { generateText, stepCountIs, streamText, type LanguageModel, type ModelMessage, type ToolSet } from "ai";
import { createOllama } from "ollama-ai-provider-v2";

export type AssistantProvider = "ollama" | "openai" | "anthropic";

/** The assistant model Ask talks to. */
export interface AssistantChoice {
  provider: AssistantProvider;
  model: string;
  /** Ollama's API root: the base address without one trailing "/", then "/api". */
  ollamaApiUrl: string;
}

/** Where the hosted APIs are reached; the providers' own addresses unless given. */
export interface HostedEndpoints {
  openaiBaseUrl?: string;
  anthropicBaseUrl?: string;
}

export function createAssistantModel(
  choice: AssistantChoice,
  apiKey: string,
  endpoints: HostedEndpoints = {},
): LanguageModel {
  switch (choice.provider) {
    case "openai":
      return createOpenAI({ apiKey, baseURL: endpoints.openaiBaseUrl }).chat(choice.model);
    case "anthropic":
      return createAnthropic({
        apiKey,
        baseURL: endpoints.anthropicBaseUrl,
        // The pages run in a web view: the messages API answers cross-origin calls only with this.
        headers: { "anthropic-dangerous-direct-browser-access": "true" },
      })(choice.model);
    case "ollama":
      return createOllama({ baseURL: choice.ollamaApiUrl })(choice.model);
  }
}

export interface ToolCallReply {
  toolName: string;
  input: unknown;
  /** The model named an unknown tool or sent arguments that do not fit its schema. */
  invalid: boolean;
}

export interface OneShotReply {
  text: string;
  toolCalls: ToolCallReply[];
}

/** One generation step: tools are offered (and run), the model is not called again. */
export async function generateOnce(args: {
  model: LanguageModel;
  prompt: string;
  tools: ToolSet;
  temperature: number;
}): Promise<OneShotReply> {
  const result = await generateText({
    model: args.model,
    prompt: args.prompt,
    tools: args.tools,
    temperature: args.temperature,
    stopWhen: stepCountIs(1),
    maxRetries: 0,
  });
  return {
    text: result.text,
    toolCalls: result.toolCalls.map((c) => ({
      toolName: c.toolName,
      input: c.input,
      invalid: "invalid" in c && c.invalid === true,
    })),
  };
}

export type ChatMessage = { role: "user" | "assistant"; content: string };

/** The reply in pieces as they arrive; throws when the stream cannot open or breaks off. */
export async function* streamReply(args: {
  model: LanguageModel;
  messages: readonly ChatMessage[];
}): AsyncGenerator<string> {
  const result = streamText({
    model: args.model,
    messages: args.messages.map((m): ModelMessage => ({ role: m.role, content: m.content })),
    maxRetries: 0,
    // Errors arrive as stream parts below; this only keeps the library from logging them twice.
    onError: () => {},
  });
  for await (const part of result.fullStream) {
    if (part.type === "text-delta") {
      if (part.text) yield part.text;
    } else if (part.type === "error") {
      throw part.error instanceof Error ? part.error : new Error(String(part.error));
    }
  }
}
