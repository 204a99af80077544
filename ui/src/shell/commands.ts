// The application's own commands, typed where the pages read their answers.
export { invoke } from "./ipc";
