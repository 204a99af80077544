// A form that adds a collection by name. No window opens this route.
import { useState, type FormEvent } from "react";
import { SmoothButton } from "@/components/smooth-button";
import { notify } from "@/lib/notify";
import { message } from "@/shell/dialogs";
import { closeWindow } from "@/shell/windows";
import { usePostgrest } from "@/state/use-postgrest";

export default function AddCollectionPopup() {
  const client = usePostgrest();
  const [name, setName] = useState("");
  const [missing, setMissing] = useState(false);
  const [saving, setSaving] = useState(false);

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (name.trim() === "") {
      setMissing(true);
      return;
    }
    setSaving(true);
    try {
      const { error } = await client.from("collections").insert({ name });
      if (error) {
        await message(`Error: ${error.message}`, { title: "Error creating collection", kind: "error" });
        return;
      }
      await notify("Collection added", "Collection added successfully");
      await closeWindow();
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      await message(`Error: ${text}`, { title: "Error creating collection", kind: "error" }).catch(() => {});
    } finally {
      setSaving(false);
    }
  };

  return (
    <form onSubmit={(e) => void save(e)} noValidate className="flex flex-col gap-2 p-4">
      <label htmlFor="collection-name" className="text-xs font-semibold text-gray-200">
        Name
      </label>
      <input
        id="collection-name"
        required
        value={name}
        aria-invalid={missing || undefined}
        onChange={(e) => {
          setName(e.target.value);
          if (e.target.value.trim() !== "") setMissing(false);
        }}
        className="lirn-selectable rounded-md border border-gray-700 bg-gray-950/60 px-2 py-1 text-gray-50 outline-none focus:border-gray-500"
      />
      {missing && <div className="text-xs text-red-400">This field is required</div>}
      <div className="flex justify-end pt-1">
        <SmoothButton type="submit" accented disabled={saving} className="h-7">
          Save
        </SmoothButton>
      </div>
    </form>
  );
}
