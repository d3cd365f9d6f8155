/**
 * The window's API providers: which have a key in the keyring (only a flag: the keys stay in the
 * backend), their model lists and the model the chat uses.
 */
import { reactive } from "vue";
import {
  BUILT_IN_PROVIDERS,
  CUSTOM_PREFIX,
  customInfo,
  defaultModel,
  filterModels,
  isBuiltInProvider,
  isImageModelIn,
  newCustomId,
  normalizeBase,
  validCustomProviders,
  type ApiModel,
  type CustomProvider,
  type ProviderInfo,
} from "../../base/agentProviders";
import type { ApiUsage } from "./apiEngine";

export interface ApiChatState extends ApiUsage {
  keys: Record<string, boolean> | undefined;
  models: Record<string, ApiModel[]>;
  loadingModels: boolean;
  modelsError: string | null;
  noList: Record<string, boolean>;
}

export interface ProvidersDeps {
  setting(key: string): unknown;
  setSetting(key: string, value: unknown): Promise<void> | void;
  keys(custom: string[]): Promise<unknown>;
  keySet(id: string, key: string, base: string | null, proxy: string | null): Promise<unknown>;
  keyDelete(id: string): Promise<unknown>;
  models(id: string, base: string | null, proxy: string | null): Promise<unknown>;
  errorText(e: unknown): string;
  errorCode(e: unknown): string;
  /** Whether a chat turn runs now. */
  busy(): boolean;
  resetConversation(): void;
  clearItems(): void;
  random?(): number;
}

function asModels(value: unknown): ApiModel[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m) => m && typeof m.id === "string")
    .map((m) => ({ id: m.id, name: typeof m.name === "string" ? m.name : m.id, image: m.image === true }));
}

export function createProviders(deps: ProvidersDeps) {
  const state: ApiChatState = reactive({
    keys: undefined,
    models: {},
    loadingModels: false,
    modelsError: null,
    noList: {},
    spent: { input: 0, cacheRead: 0, cacheWrite: 0, output: 0 },
    lastContext: 0,
  }) as ApiChatState;

  const customProviders = (): CustomProvider[] => validCustomProviders(deps.setting("agent_api_custom"));
  const customProviderOf = (id: string) => (id.startsWith(CUSTOM_PREFIX) ? customProviders().find((e) => CUSTOM_PREFIX + e.id === id) : undefined);
  const isCustom = (id: string) => !!customProviderOf(id);
  const proxy = () => {
    const p = deps.setting("proxy");
    return typeof p === "string" && p.trim() ? p.trim() : null;
  };

  function currentProvider(): string {
    const id = deps.setting("agent_api_provider");
    if (typeof id === "string" && (isBuiltInProvider(id) || customProviderOf(id))) return id;
    return "anthropic";
  }

  function providerInfo(id: string): ProviderInfo {
    const built = BUILT_IN_PROVIDERS.find((p) => p.id === id);
    if (built) return { ...built };
    const entry = customProviderOf(id);
    return entry ? customInfo(entry) : { id, name: id, format: "openai", keyUrl: null, base: null };
  }
  const baseOf = (id: string) => customProviderOf(id)?.base ?? null;

  const providerModels = (id: string): ApiModel[] => filterModels(id, state.models[id] ?? []);

  function chosenModel(id: string = currentProvider()): string {
    const entry = customProviderOf(id);
    const set = entry ? entry.model : deps.setting(`agent_api_model_${id}`);
    const trimmed = typeof set === "string" ? set.trim() : "";
    return trimmed || defaultModel(id, providerModels(id));
  }

  const isImageModel = (modelId: string, id: string = currentProvider()) => isImageModelIn(modelId, state.models[id]);

  async function loadProviderKeys(): Promise<void> {
    try {
      const map = await deps.keys(customProviders().map((e) => CUSTOM_PREFIX + e.id));
      state.keys = map && typeof map === "object" ? { ...(map as Record<string, boolean>) } : {};
    } catch {
      state.keys = {};
    }
  }

  async function loadProviderModels(id: string = currentProvider()): Promise<void> {
    if (state.keys?.[id] !== true) return;
    state.loadingModels = true;
    state.modelsError = null;
    try {
      state.models[id] = asModels(await deps.models(id, baseOf(id), proxy()));
      state.noList[id] = false;
    } catch (e) {
      if (isCustom(id) && deps.errorCode(e) === "agent.api.noList") state.noList[id] = true;
      else state.modelsError = deps.errorText(e);
    } finally {
      state.loadingModels = false;
    }
  }

  async function saveProviderKey(id: string, key: string): Promise<void> {
    const list = asModels(await deps.keySet(id, key, baseOf(id), proxy()));
    state.models[id] = list;
    state.noList[id] = isCustom(id) && list.length === 0;
    await loadProviderKeys();
  }

  async function deleteProviderKey(id: string): Promise<void> {
    await deps.keyDelete(id);
    delete state.models[id];
    await loadProviderKeys();
    deps.resetConversation();
  }

  async function switchProvider(id: string): Promise<void> {
    if (id === currentProvider() || deps.busy()) return;
    deps.resetConversation();
    deps.clearItems();
    await deps.setSetting("agent_api_provider", id);
    if (!state.models[id]) await loadProviderModels(id);
  }

  async function chooseModel(modelId: string): Promise<void> {
    if (deps.busy()) return;
    const id = currentProvider();
    if (!isImageModel(modelId, id) && !isImageModel(chosenModel(id), id)) {
      deps.resetConversation();
      deps.clearItems();
    }
    const entry = customProviderOf(id);
    if (entry) await writeCustom(customProviders().map((e) => (e.id === entry.id ? { ...e, model: modelId.trim() } : e)));
    else await deps.setSetting(`agent_api_model_${id}`, modelId);
  }

  // The stored list keeps entries this window does not count (no id or base) as they were.
  const rawCustom = (): unknown[] => {
    const v = deps.setting("agent_api_custom");
    return Array.isArray(v) ? v : [];
  };
  async function writeCustom(valid: CustomProvider[]) {
    const byId = new Map(valid.map((e) => [e.id, e]));
    const seen = new Set<string>();
    const out = rawCustom().map((e) => {
      const id = (e as CustomProvider)?.id;
      if (typeof id === "string" && byId.has(id)) {
        seen.add(id);
        return byId.get(id);
      }
      return e;
    });
    for (const e of valid) if (!seen.has(e.id)) out.push(e);
    await deps.setSetting("agent_api_custom", out.filter((e) => e !== undefined));
  }

  async function saveCustomProvider(input: { id?: string; name: string; base: string }): Promise<string> {
    const base = normalizeBase(input.base);
    const name = input.name.trim();
    const entries = customProviders();
    if (input.id) {
      const entry = entries.find((e) => e.id === input.id);
      const changed = !!entry && entry.base !== base;
      await writeCustom(entries.map((e) => (e.id === input.id ? { ...e, name, base } : e)));
      const pid = CUSTOM_PREFIX + input.id;
      if (changed) {
        delete state.models[pid];
        if (currentProvider() === pid) {
          deps.resetConversation();
          await loadProviderModels(pid);
        }
      }
      return pid;
    }
    let id = newCustomId(name, deps.random);
    while (entries.some((e) => e.id === id)) id = newCustomId(name, deps.random);
    await writeCustom([...entries, { id, name, base, model: "" }]);
    await loadProviderKeys();
    return CUSTOM_PREFIX + id;
  }

  async function removeCustomProvider(id: string): Promise<void> {
    const entry = customProviderOf(id);
    if (!entry) return;
    await deps.keyDelete(id);
    if (currentProvider() === id) await switchProvider("anthropic");
    await deps.setSetting(
      "agent_api_custom",
      rawCustom().filter((e) => (e as CustomProvider)?.id !== entry.id),
    );
    delete state.models[id];
    await loadProviderKeys();
  }

  async function setProviderTools(id: string, flag: boolean): Promise<void> {
    const entry = customProviderOf(id);
    if (!entry) return;
    await writeCustom(customProviders().map((e) => (e.id === entry.id ? { ...e, tools: flag } : e)));
  }
  const providerHasNoTools = (id: string = currentProvider()) => customProviderOf(id)?.tools === false;

  return {
    state,
    currentProvider,
    providerInfo,
    isBuiltInProvider,
    customProviders,
    customProviderOf,
    isCustom,
    providerModels,
    chosenModel,
    isImageModel,
    loadProviderKeys,
    loadProviderModels,
    saveProviderKey,
    deleteProviderKey,
    switchProvider,
    chooseModel,
    saveCustomProvider,
    removeCustomProvider,
    setProviderTools,
    providerHasNoTools,
  };
}

export type Providers = ReturnType<typeof createProviders>;
