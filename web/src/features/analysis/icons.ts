/** The lucide icons a report may name for its sections; others show "file-code". */
import type { Component } from "vue";
import {
  Bell, Boxes, Braces, Briefcase, CalendarClock, ClipboardCheck, Component as ComponentIcon, Database, Ear, Eye, Factory, FileCode, FileType,
  FlaskConical, History, KeyRound, Languages, ListOrdered, Mail, Package, PackageOpen, Plug, Puzzle, Route, ScrollText, Settings, Shield,
  ShieldCheck, Signpost, Sparkles, Sprout, SquareTerminal, Terminal, Zap,
} from "lucide-vue-next";

const ICONS: Record<string, Component> = {
  bell: Bell, boxes: Boxes, braces: Braces, briefcase: Briefcase, "calendar-clock": CalendarClock, "clipboard-check": ClipboardCheck,
  component: ComponentIcon, database: Database, ear: Ear, eye: Eye, factory: Factory, "file-code": FileCode, "file-type": FileType,
  "flask-conical": FlaskConical, history: History, "key-round": KeyRound, languages: Languages, "list-ordered": ListOrdered, mail: Mail,
  package: Package, "package-open": PackageOpen, plug: Plug, puzzle: Puzzle, route: Route, "scroll-text": ScrollText, settings: Settings,
  shield: Shield, "shield-check": ShieldCheck, signpost: Signpost, sparkles: Sparkles, sprout: Sprout, "square-terminal": SquareTerminal,
  terminal: Terminal, zap: Zap,
};

export function sectionIcon(name: string | undefined): Component {
  return (name && ICONS[name]) || FileCode;
}
