import { Outlet } from "react-router";
import { ClientOnly } from "@/components/client-only";
import { WindowHeader } from "@/components/window-header";

export default function PopupsLayout() {
  return (
    <div className="flex h-full w-full flex-col">
      <ClientOnly>
        <WindowHeader />
        <Outlet />
      </ClientOnly>
    </div>
  );
}
