// Query expansion: the model turns the question into a few search queries through the
// `extractQueries` tool; whatever goes wrong, the question itself is the query.
import { tool, type LanguageModel } from "ai";
import { z } from "zod";
import { generateOnce, type OneShotReply } from "@/models/llm";
import { expansionPrompt } from "./prompts";

const queriesSchema = z.object({
  queries: z.array(z.string()).describe("An array of search queries to use"),
});

export const extractQueries = tool({
  description: "Extract search queries from the generated text",
  inputSchema: queriesSchema,
  execute: async ({ queries }) => queries,
});

/** The queries a reply gives, or the question alone. */
export function queriesFromReply(reply: OneShotReply, question: string): string[] {
  const first = reply.toolCalls[0];
  if (first && first.toolName === "extractQueries") {
    // Arguments that do not fit the schema are a failed expansion.
    const parsed = first.invalid ? undefined : queriesSchema.safeParse(first.input);
    if (!parsed?.success || parsed.data.queries.length === 0) return [question];
    return parsed.data.queries;
  }
  if (reply.text.trim() !== "") {
    const from = reply.text.indexOf("{");
    const to = reply.text.lastIndexOf("}");
    if (from >= 0 && to > from) {
      try {
        const value: unknown = JSON.parse(reply.text.slice(from, to + 1));
        const named = z
          .object({ name: z.literal("extractQueries"), arguments: queriesSchema })
          .safeParse(value);
        if (named.success && named.data.arguments.queries.length > 0) {
          return named.data.arguments.queries;
        }
      } catch (e) {
        console.warn("Could not parse the queries in the model's text:", e);
      }
    }
  }
  return [question];
}

export async function expandQueries(model: LanguageModel, question: string): Promise<string[]> {
  try {
    const reply = await generateOnce({
      model,
      prompt: expansionPrompt(question),
      tools: { extractQueries },
      temperature: 0.5,
    });
    return queriesFromReply(reply, question);
  } catch (e) {
    console.warn("Query expansion failed:", e);
    return [question];
  }
}
