import { AddFilesCard } from "./add-files-card";
import { OverviewCard } from "./overview-card";

export default function HomeTab() {
  return (
    <div className="flex h-full w-full items-center justify-center gap-3">
      <OverviewCard />
      <AddFilesCard />
    </div>
  );
}
