// The Settings window: General (updates, models) and Advanced (developer mode).
import * as Tabs from "@radix-ui/react-tabs";
import { symbols } from "@/symbols/symbols";
import { useModelStatusCheck } from "@/state/model-config";
import { AdvancedTab } from "./advanced-tab";
import { GeneralTab } from "./general-tab";

function TabButton({ value, symbol, name }: { value: string; symbol: string | undefined; name: string }) {
  return (
    <Tabs.Trigger
      value={value}
      className="flex flex-col items-center rounded-md px-2 py-1 text-gray-300/90 outline-none hover:bg-gray-900/50 focus-visible:ring-1 focus-visible:ring-blue-500 data-[state=active]:bg-gray-900/90 data-[state=active]:text-gray-100"
    >
      <span aria-hidden className="text-lg leading-6">
        {symbol}
      </span>
      <span className="text-xs font-semibold">{name}</span>
    </Tabs.Trigger>
  );
}

export default function SettingsPage() {
  // The banner of the General tab shows what this window's own check finds.
  useModelStatusCheck();
  return (
    <Tabs.Root defaultValue="general" className="flex min-h-0 flex-1 flex-col">
      <Tabs.List aria-label="Settings" className="flex shrink-0 justify-center gap-[10px] pb-2">
        <TabButton value="general" symbol={symbols.Gear} name="General" />
        <TabButton value="advanced" symbol={symbols.Homekit} name="Advanced" />
      </Tabs.List>
      <div className="h-px shrink-0 bg-gray-900/70" />
      <Tabs.Content value="general" className="min-h-0 flex-1 overflow-y-auto outline-none">
        <GeneralTab />
      </Tabs.Content>
      <Tabs.Content value="advanced" className="min-h-0 flex-1 overflow-y-auto outline-none">
        <AdvancedTab />
      </Tabs.Content>
    </Tabs.Root>
  );
}
