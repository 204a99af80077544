import { Outlet } from "react-router";
import { ClientOnly } from "@/components/client-only";
import { TabBar } from "@/components/tab-bar";
import { useModelStatusCheck } from "@/state/model-config";

export default function TabsLayout() {
  useModelStatusCheck();
  return (
    <div className="flex h-full w-full flex-col">
      <ClientOnly>
        <TabBar />
        <div className="flex min-h-0 flex-1 flex-col" data-testid="tab-page">
          <Outlet />
        </div>
      </ClientOnly>
    </div>
  );
}
