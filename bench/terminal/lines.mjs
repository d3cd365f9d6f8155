// The line generator of the terminal and SSH benchmarks, as source text: the benchmark writes
// its file with it and the page checks what it shows with it, so both sides see the same bytes.
// Each `eval(generator)` gives a fresh generator of the same lines.
export const generator = `(() => {
  const words = ["const", "let", "value", "index", "=", "(", ")", ";", "return", "if", "{", "}", "items",
                 "compute", "offset", "+", "length", "->", "self.", "// note", "0x1f", "\\"str\\"", "[i]", "&&"];
  let s = 20240611;
  return () => {
    let line = "";
    while (line.length < 50) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      line += words[(s >>> 16) % words.length] + (s & 1 ? " " : "");
    }
    return line.slice(0, 50);
  };
})()`;
