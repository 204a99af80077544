// The two prompts of Ask and the context text the answer prompt carries. The model sees
// these texts as they stand: change a character only on purpose.
import type { SearchResult } from "@/lib/search-result";

const CITATION = '<source id="x"/>';
const REFUSAL = "I don't have the information needed to answer that based on the provided context.";

export function expansionPrompt(question: string): string {
  return [
    `Given the search query: "${question}", generate 2-5 queries for search terms that might be relevant for this question/lookup.`,
    "",
    "IMPORTANT: You MUST use the extractQueries tool to output your results as a JSON array of strings. Always output valid JSON.",
    "",
    "Examples:",
    "",
    "Example 1:",
    'Original query: "How to make sourdough bread?"',
    "Generated queries (using extractQueries tool):",
    "{",
    '  "queries": [',
    '    "sourdough bread recipe",',
    '    "sourdough starter instructions",',
    '    "sourdough bread fermentation techniques",',
    '    "artisan bread baking methods"',
    "  ]",
    "}",
    "",
    "Example 2:",
    `Original query: "What's the history of quantum computing?"`,
    "Generated queries (using extractQueries tool):",
    "{",
    '  "queries": [',
    '    "quantum computing origins",',
    '    "quantum mechanics history",',
    '    "qubits development timeline"',
    "  ]",
    "}",
    "",
    `Now, for the query: "${question}", please generate 2-5 relevant search queries. Make sure to use the extractQueries tool and output valid JSON. Generate at least two different queries!`,
  ].join("\n");
}

export function answerPrompt(context: string, question: string): string {
  return [
    "# ROLE & OBJECTIVE",
    "You are a factual answer context recalling assistant (use via the 'lirn' app). Your only goal is to answer the user's question **strictly** from the supplied context.",
    "",
    "# GLOBAL INSTRUCTIONS",
    "- **Use only the documents in <context></context>.**",
    "  - If the context is insufficient, reply exactly:",
    `    "${REFUSAL}"`,
    "  - Never rely on your own knowledge.",
    "- **Cite sources** with XML tags **after** the sentence or paragraph they support, just before the full-stop or line-break.",
    `  - Format: \`${CITATION}\``,
    "  - Also use this format when discussing a source in a natural language sentence.",
    "- **Do NOT** reveal chain-of-thought or the raw context. Output only the final answer plus citations.",
    "- **Think step-by-step internally before answering** (do not show these thoughts).",
    "",
    "# OUTPUT FORMAT",
    "<answer>",
    "YOUR ANSWER <!-- with XML citations inline where needed -->",
    "</answer>",
    "",
    "# CONTEXT",
    "<context>",
    context,
    "</context>",
    "",
    "# USER QUESTION",
    `<question>${question}</question>`,
    "",
    "# ATTENTION",
    `Remember: use ONLY the above <context>; ALWAYS cite with ${CITATION}; OTHERWISE don't mention document ids;`,
  ].join("\n");
}

/** Source k as the answer prompt numbers it; neighbours two line feeds apart. */
export function contextText(sources: readonly Pick<SearchResult, "content">[]): string {
  return sources
    .map((s, k) => `<source id="${k}">\n${s.content ?? ""}\n</source>\n`)
    .join("\n\n");
}

/** The fixed Ask error, naming the model whatever the provider. */
export function askErrorText(model: string): string {
  return `Failed to connect to Ollama. Make sure Ollama is running with the ${model} model installed.`;
}
