import { Outlet } from "react-router";
import { WindowHeader } from "@/components/window-header";

export default function StartLayout() {
  return (
    <div className="flex h-full w-full flex-col">
      <WindowHeader />
      <Outlet />
    </div>
  );
}
