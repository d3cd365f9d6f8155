/** The text of a saved batch script: its header lines, then the commands. Pure. */

const OLD_HEADER = /^#\s*(Kiv Zova|Lote de comandos|Batch of commands|nome|name|descrição|descricao|description)\b/i;

/** The script file's text: the header (`head` is the file-head text), then the commands. */
export function composeScript(head: string, name: string, description: string, text: string): string {
  const lines = text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .filter((l) => !/^\s*(```|~~~)/.test(l));
  while (lines.length > 0 && (lines[0].trim() === "" || OLD_HEADER.test(lines[0].trim()))) lines.shift();
  const header = [`# ${head}`, `# nome: ${name.trim()}`];
  if (description.trim() !== "") header.push(`# descrição: ${description.trim().replace(/\s*\n\s*/g, " ")}`);
  return `${header.join("\n")}\n\n${lines.join("\n").replace(/\s+$/, "")}\n`;
}

