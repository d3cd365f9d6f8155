/** One language's table, built from the families (see vite.config.ts). */
declare module "virtual:kiv-texts/*" {
  const table: Readonly<Record<string, string>>;
  export default table;
}
