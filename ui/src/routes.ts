// Route constants shared by the pages. The collection and run popups append "/cid?cid=" or
// "/pid?pid=" and the id.
export const POPUP_COLLECTIONS = "/popups/collections";
export const POPUP_PLUGINS_ADD = "/popups/plugins/add";
export const POPUP_PLUGINS_RUN = "/popups/plugins/run";
export const POPUP_SETTINGS = "/popups/settings";
export const POPUP_PLUGINS_DETAILS = "/popups/plugins/pid";

export const TAB_SEARCH = "/tabs/search";
export const TAB_HOME = "/tabs/home";
export const TAB_PLUGINS = "/tabs/plugins";
export const TAB_COLLECTIONS = "/tabs/collections";
