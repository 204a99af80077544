// Placeholder until the page is written.
export default function PluginStorePopup() {
  return (
    <main className="flex flex-1 items-center justify-center p-4">
      <h1 className="text-sm font-semibold text-gray-100">Add Plugin</h1>
    </main>
  );
}
