// Row ids as the gateway hands them out: all uuid strings, branded so that one kind cannot be
// passed where another is wanted.

export type ItemId = string & { readonly __brand: "ItemId" };
export type CollectionId = string & { readonly __brand: "CollectionId" };
export type PluginId = string & { readonly __brand: "PluginId" };
export type RunId = string & { readonly __brand: "RunId" };
