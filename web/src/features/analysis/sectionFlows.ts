/**
 * The report's sections in the analysis: their items (as the report read them or read live), their
 * groups, the items' files and the models behind them. Knows nothing of the console or the data views.
 */
import type { Section, SectionItem } from "./report";
import type { FlowContext } from "./services";

const GROUP_ORDER = ["zova", "http", "console", "queue", "data", "config", "front", "tests"];

export function createSectionFlows(c: FlowContext) {
  const { s, analysis } = c;

  const sectionById = (id: string) => analysis.report?.sections?.find((x) => x.id === id) ?? null;
  function usingLive(section: Section): boolean {
    return !!section.live?.action && section.live.mode !== "migrations" && analysis.source[section.id] === "live" && !!analysis.live[section.id]?.items;
  }
  function itemsOf(section: Section): SectionItem[] {
    if (usingLive(section)) return analysis.live[section.id].items!;
    if (section.live?.mode === "migrations" && analysis.live[section.id]?.items) return analysis.live[section.id].items!;
    return section.items ?? [];
  }

  async function loadLive(section: Section, force = false): Promise<void> {
    const action = section.live?.action;
    const target = analysis.target;
    if (!action || !target) return;
    if (!force && (analysis.live[section.id] || analysis.liveLoading[section.id])) return;
    if (!(await c.ensureRunnable())) return;
    analysis.liveLoading[section.id] = true;
    try {
      const answer = await c.bridge(action);
      if (!c.sameTarget(target)) return;
      if (section.live?.mode === "migrations") {
        const ran = (answer.ran ?? {}) as Record<string, unknown>;
        const items = (section.items ?? []).map((item) => {
          const status = item.name in ran ? s.t("an.migration.ran", { batch: ran[item.name] }) : answer.exists === false ? s.t("an.migration.noTable") : s.t("an.migration.pending");
          return { ...item, fields: { ...(item.fields ?? {}), status } };
        });
        analysis.live[section.id] = { items, at: s.now() };
      } else {
        analysis.live[section.id] = { items: Array.isArray(answer.items) ? answer.items : [], at: s.now() };
        if (!analysis.source[section.id]) analysis.source[section.id] = "live";
      }
    } catch (error) {
      if (c.sameTarget(target)) analysis.live[section.id] = { error: c.textOf(error), at: s.now() };
    } finally {
      delete analysis.liveLoading[section.id];
    }
  }

  function openItem(item: SectionItem): void {
    const target = analysis.target;
    if (!target || !item.path) return;
    let path = /^([A-Za-z]:|[\\/])/.test(item.path) ? item.path : c.targetPath({ ...target, connection: null }, item.path);
    if (target.connection && !path.startsWith("ssh://")) path = `ssh://${target.connection}${path.startsWith("/") ? "" : "/"}${path}`;
    s.openDocument(path, item.line);
  }

  function modelNamed(className: string): SectionItem | null {
    const name = className.split("\\").pop() ?? className;
    const models = sectionById("models");
    return models ? (itemsOf(models).find((i) => i.name === name) ?? null) : null;
  }

  async function loadModel(className: string, force = false, path: string | null = null): Promise<void> {
    const target = analysis.target;
    if (!target) return;
    if (analysis.model[className]?.data && !force) return;
    if (!(await c.ensureRunnable())) return;
    analysis.model[className] = { loading: true };
    try {
      const data = await c.bridge("model", { class: className, path: path ?? null });
      if (c.sameTarget(target)) analysis.model[className] = { data };
    } catch (error) {
      if (c.sameTarget(target)) analysis.model[className] = { error: c.textOf(error) };
    }
  }

  /** The navigation's groups: known ids first in their order, others as the report names them. */
  function sectionGroups(): { id: string; title: string; sections: Section[] }[] {
    const sections = analysis.report?.sections ?? [];
    const ids: string[] = [];
    for (const g of GROUP_ORDER) if (sections.some((x) => (x.group ?? "") === g)) ids.push(g);
    for (const x of sections) if (!ids.includes(x.group ?? "")) ids.push(x.group ?? "");
    return ids
      .map((id) => ({
        id,
        title: s.hasText(`an.group.${id}`) ? s.t(`an.group.${id}`) : id,
        sections: sections.filter((x) => (x.group ?? "") === id && (analysis.showEmpty || itemsOf(x).length > 0 || !!x.error)),
      }))
      .filter((g) => g.sections.length > 0);
  }

  return { sectionById, usingLive, itemsOf, loadLive, openItem, modelNamed, loadModel, sectionGroups };
}
