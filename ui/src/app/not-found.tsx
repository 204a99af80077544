// Placeholder until the page is written.
export default function NotFound() {
  return (
    <main className="flex flex-1 items-center justify-center p-4">
      <h1 className="text-sm font-semibold text-gray-100">This page could not be found.</h1>
    </main>
  );
}
