import { readSettingsRow, SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { useGatewayQuery } from "@/state/use-gateway-query";

/** `meta.advanced.developer_mode` of the settings row; false without a row or after a failed read. */
export function useDeveloperMode(): boolean {
  const { data, isError } = useGatewayQuery([...SETTINGS_ROW_QUERY_KEY], readSettingsRow);
  if (isError || !data) return false;
  const advanced = data.meta?.advanced as { developer_mode?: unknown } | null | undefined;
  return advanced?.developer_mode === true;
}
