// Tests read both tables from the start, as the page reads its own.
import { loadTable } from "./load";

await Promise.all([loadTable("en"), loadTable("pt-BR")]);
