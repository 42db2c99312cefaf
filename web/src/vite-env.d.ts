/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_LOG_LIST?: string;
}
