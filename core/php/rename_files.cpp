// The files of a PHP rename search: which lie inside the root, their conventions, their
// models built and fetched ahead, and which mention a name. Knows nothing of targets.

#include "core/php/rename_parts.h"

#include <chrono>
#include <condition_variable>
#include <functional>

namespace core::php {

using namespace rename_parts;

bool path_inside_root(const RenameContext& ctx, std::string_view path, std::string_view folder) {
  const std::string stripped = strip_trailing_separators(ctx.source.normalize_path(folder));
  if (path.size() <= stripped.size() || !path.starts_with(stripped)) return false;
  const char after = path[stripped.size()];
  return after == '/' || after == '\\';
}

std::shared_ptr<const Conventions> conventions_for_file(const RenameContext& ctx, std::string_view path) {
  const std::string norm = ctx.source.normalize_path(path);
  const std::pair<std::string, std::shared_ptr<const Conventions>>* best = nullptr;
  for (const auto& entry : ctx.query.conventions_by_folder) {
    if (!path_inside_root(ctx, norm, entry.first)) continue;
    if (!best || entry.first.size() >= best->first.size()) best = &entry;
  }
  if (!best || !best->second) return empty_conventions();
  return best->second;
}

namespace rename_parts {

namespace {

// A file's model as the search keeps it; null when the model meets a fault of its own (the
// file then counts as unreadable for this search). A model that is not `kept` (freed once
// scanned) keeps the walk's tables: trimming them would cost more than it saves.
ModeledFilePtr build_modeled_file(const std::string& path, std::string text, std::shared_ptr<const Conventions> conventions,
                                  bool kept = true) {
  auto file = std::make_shared<ModeledFile>();
  file->path = path;
  file->source = std::move(text);
  file->conventions = conventions;
  try {
    file->model = model_php_source(path, file->source, std::move(conventions));
  } catch (const PhpModelError&) {
    return nullptr;
  }
  file->line_starts = line_start_offsets(file->source);
  if (!kept) return file;
  // The walk's own tables are not read again: a search keeps every model it builds.
  auto& m = file->model;
  decltype(m.zova_tokens)().swap(m.zova_tokens);
  decltype(m.code_tokens)().swap(m.code_tokens);
  decltype(m.doc_before)().swap(m.doc_before);
  decltype(m.bracket_match)().swap(m.bracket_match);
  std::vector<PhpBlock>().swap(m.blocks);
  std::vector<PhpArrowBody>().swap(m.arrow_bodies);
  std::vector<PhpCallContext>().swap(m.call_contexts);
  std::vector<PhpRouteGroup>().swap(m.route_groups);
  m.variable_types.clear();
  m.caches.reset();
  // Of the tokens only the comments are looked at again (the comment rule).
  std::erase_if(m.tokens, [](const PhpToken& t) { return t.kind != PhpTokenKind::Comment && t.kind != PhpTokenKind::DocComment; });
  m.tokens.shrink_to_fit();
  return file;
}

std::optional<std::string> text_of(RenameContext& ctx, const std::string& norm, const std::string& path) {
  if (auto it = ctx.open_texts.find(norm); it != ctx.open_texts.end()) return it->second.second;
  return ctx.source.read_text(path);
}

}  // namespace

}  // namespace rename_parts

RenameTooLarge::RenameTooLarge(uint64_t b, std::string p)
    : std::runtime_error("the files that mention the name need more memory to search than the search may take"),
      budget(b),
      path(std::move(p)) {}

uint64_t modeled_bytes(const ModeledFile& file) {
  const auto vec = [](const auto& v) { return static_cast<uint64_t>(v.capacity() * sizeof(v[0])); };
  const auto str = [](const std::string& s) { return s.capacity() > 15 ? static_cast<uint64_t>(s.capacity() + 1) : 0; };
  const auto& m = file.model;
  uint64_t n = sizeof(ModeledFile) + file.source.capacity() + vec(file.line_starts) + vec(m.tokens) +
               vec(m.occurrences) + vec(m.classes) + vec(m.scopes) + vec(m.scope_stack);
  for (const auto& o : m.occurrences) {
    n += str(o.target.name);
    if (o.target.receiver.text) n += str(*o.target.receiver.text);
  }
  for (const auto& c : m.classes) {
    n += str(c.name) + vec(c.supertypes) + vec(c.members);
    for (const auto& s : c.supertypes) n += str(s);
    for (const auto& mem : c.members) n += str(mem.name) + (mem.type ? str(*mem.type) : 0);
  }
  for (const auto& sc : m.scopes) {
    n += vec(sc.uses) + vec(sc.params);
    for (const auto& u : sc.uses) n += str(u);
    for (const auto& u : sc.params) n += str(u);
  }
  // The import maps: a node and its two names each.
  n += (m.class_imports.size() + m.function_imports.size()) * 96;
  return n;
}

namespace {

// A model is built only where its text, counted at its worst, fits beside what the search holds.
void check_room(const RenameContext& ctx, uint64_t held, uint64_t text_bytes, const std::string& path) {
  if (held + text_bytes * kModelBuildBytesPerByte > ctx.query.model_budget) throw RenameTooLarge(ctx.query.model_budget, path);
}

void enter_model(RenameContext& ctx, const std::string& norm, ModeledFilePtr file, const std::string& path) {
  if (file) {
    ctx.models_held += modeled_bytes(*file);
    if (ctx.models_held > ctx.query.model_budget) throw RenameTooLarge(ctx.query.model_budget, path);
  }
  cache_model(ctx, norm, std::move(file));
}

}  // namespace

void cache_model(RenameContext& ctx, const std::string& norm, ModeledFilePtr file) {
  if (file)
    for (size_t i = 0; i < file->model.classes.size(); ++i) {
      const auto& c = file->model.classes[i];
      if (!c.anonymous) ctx.declared_classes.try_emplace(ascii_lower(c.name), file, i);
    }
  ctx.model_cache[norm] = std::move(file);
}

ModeledFilePtr model_php_file(RenameContext& ctx, const std::string& path) {
  const std::string norm = ctx.source.normalize_path(path);
  if (auto it = ctx.model_cache.find(norm); it != ctx.model_cache.end()) return it->second;
  auto text = text_of(ctx, norm, path);
  auto conventions = conventions_for_file(ctx, path);
  if (text) check_room(ctx, ctx.models_held, text->size(), path);
  ModeledFilePtr file = text ? build_modeled_file(path, std::move(*text), std::move(conventions)) : nullptr;
  enter_model(ctx, norm, file, path);
  return file;
}

namespace {

struct ModelJob {
  std::string norm;
  const std::string* path;
  size_t index;  // in the caller's list
  std::optional<std::string> text;
  std::shared_ptr<const Conventions> conventions;
  ModeledFilePtr out;  // set beforehand for a model the cache holds
  bool failed = true;  // not read, or not modelled
};

// The jobs of the files of `paths` that are not queued twice; a model the cache holds is a job
// only when `cached` asks for them (set in its `out`), an unreadable file goes into the cache
// as null at once.
std::vector<ModelJob> model_jobs(RenameContext& ctx, const std::vector<std::string>& paths, bool cached) {
  std::vector<ModelJob> jobs;
  std::unordered_set<std::string> queued;
  // A source that reads side by side lends its reads to the workers; else the texts are read
  // here, one after the other. Open documents' texts are always taken here.
  const bool concurrent = ctx.source.reads_concurrently();
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& p = paths[i];
    std::string norm = ctx.source.normalize_path(p);
    if (!queued.insert(norm).second) continue;
    if (auto it = ctx.model_cache.find(norm); it != ctx.model_cache.end()) {
      if (cached && it->second) jobs.push_back({std::move(norm), &p, i, std::nullopt, nullptr, it->second, false});
      continue;
    }
    std::optional<std::string> text;
    if (!concurrent || ctx.open_texts.count(norm)) {
      text = text_of(ctx, norm, p);
      if (!text) {
        cache_model(ctx, norm, nullptr);
        continue;
      }
    }
    jobs.push_back({std::move(norm), &p, i, std::move(text), conventions_for_file(ctx, p), nullptr});
  }
  return jobs;
}

// How often a worker waiting for memory room looks whether the search was stopped.
constexpr std::chrono::milliseconds kStopLook{50};

// Builds the jobs' models side by side. Without `use` each model is kept in its job and counted
// as held; with it, `use` takes the model on the worker that built it (or, for the cache's
// own, on any worker) and the model is freed there as soon as it returns.
void build_models(RenameContext& ctx, std::vector<ModelJob>& jobs, const std::function<void(size_t, const ModeledFile&)>* use) {
  const unsigned hw = std::thread::hardware_concurrency();
  const size_t workers = std::min<size_t>(jobs.size(), hw == 0 ? 4 : std::min(hw, 16u));
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  // The memory budget: a worker builds once its text, counted at its worst, fits beside what
  // is held and being built, waiting for the others while it does not.
  struct Room {
    std::mutex m;
    std::condition_variable cv;
    uint64_t held = 0;
    uint64_t building = 0;
    bool over = false;
  } room;
  room.held = ctx.models_held;
  const uint64_t budget = ctx.query.model_budget;
  auto& source = ctx.source;
  const auto work = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        // A stopped search builds nothing more; its answer is thrown away.
        if (source.stopped()) return;
        auto& job = jobs[i];
        if (job.out) {
          (*use)(job.index, *job.out);
          continue;
        }
        if (!job.text) job.text = source.read_text(*job.path);
        if (!job.text) continue;
        const uint64_t want = job.text->size() * kModelBuildBytesPerByte;
        {
          std::unique_lock lock(room.m);
          // A stop is not told through the room: it is looked at while waiting for it.
          const auto ready = [&] { return room.over || room.building == 0 || room.held + room.building + want <= budget; };
          while (!room.cv.wait_for(lock, kStopLook, ready))
            if (source.stopped()) return;
          if (room.over || source.stopped()) return;
          if (room.held + want > budget) {
            room.over = true;
            room.cv.notify_all();
            return;
          }
          room.building += want;
        }
        ModeledFilePtr out;
        try {
          out = build_modeled_file(*job.path, std::move(*job.text), job.conventions, use == nullptr);
          job.text.reset();
          if (out && use) {
            // Counted as being built until it is freed.
            (*use)(job.index, *out);
            out.reset();
            job.failed = false;
          }
        } catch (...) {
          std::lock_guard lock(room.m);
          room.building -= want;
          room.cv.notify_all();
          throw;
        }
        std::lock_guard lock(room.m);
        room.building -= want;
        if (out) room.held += modeled_bytes(*out);
        if (room.held > budget) room.over = true;
        room.cv.notify_all();
        job.out = std::move(out);
        if (room.over) return;
      }
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      std::lock_guard room_lock(room.m);
      room.over = true;
      room.cv.notify_all();
    }
  };
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> threads;
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  }
  if (failure) std::rethrow_exception(failure);
  if (room.over) throw RenameTooLarge(budget, {});
  ctx.models_held = room.held;
}

}  // namespace

void prefetch_models(RenameContext& ctx, const std::vector<std::string>& paths) {
  auto jobs = model_jobs(ctx, paths, false);
  // The models are pure functions of their texts: they are built side by side and entered in
  // list order, so the search sees exactly what one model after the other would give.
  build_models(ctx, jobs, nullptr);
  for (auto& j : jobs) cache_model(ctx, j.norm, std::move(j.out));
}

void scan_models(RenameContext& ctx, const std::vector<std::string>& paths,
                 const std::function<void(size_t, const ModeledFile&)>& each) {
  auto jobs = model_jobs(ctx, paths, true);
  build_models(ctx, jobs, &each);
  // What could not be read or modelled is remembered as such, as model_php_file would.
  for (auto& j : jobs)
    if (j.failed) cache_model(ctx, j.norm, nullptr);
}

void release_models(RenameContext& ctx, SpentModels* spent) {
  if (spent) {
    spent->reserve(spent->size() + ctx.model_cache.size());
    for (auto& [norm, m] : ctx.model_cache)
      if (m) spent->push_back(std::move(m));
  }
  ctx.model_cache.clear();
  ctx.declared_classes.clear();
  ctx.class_lookup_cache.clear();
  ctx.models_held = 0;
}

std::vector<std::string> files_mentioning(RenameContext& ctx, const std::vector<std::string>& in) {
  std::vector<std::string> names;
  for (const auto& n : in)
    if (!n.empty()) names.push_back(n);
  if (names.empty()) return {};
  std::string key;
  for (const auto& n : names) {
    if (!key.empty()) key += '|';
    key += ascii_lower(n);
  }
  if (auto it = ctx.word_search_cache.find(key); it != ctx.word_search_cache.end()) return it->second;
  auto re = word_regex(names);
  if (!re) return {};
  std::vector<std::string> out;
  for (auto& p : ctx.source.files_containing(names))
    if (!ctx.open_texts.count(ctx.source.normalize_path(p))) out.push_back(std::move(p));
  std::vector<std::pair<std::string, const std::string*>> open;
  for (const auto& [norm, entry] : ctx.open_texts) open.push_back({norm, &entry.first});
  std::sort(open.begin(), open.end());
  for (const auto& [norm, given] : open) {
    bool inside = norm == ctx.query_key;
    for (const auto& root : ctx.source.roots())
      if (!inside && path_inside_root(ctx, norm, root)) inside = true;
    if (inside && text_matches(*re, ctx.open_texts[norm].second)) out.push_back(*given);
  }
  const bool has_query = std::any_of(out.begin(), out.end(), [&](const std::string& p) {
    return ctx.source.normalize_path(p) == ctx.query_key;
  });
  if (!has_query) {
    if (auto m = model_php_file(ctx, ctx.query.path); m && text_matches(*re, m->source)) out.push_back(ctx.query.path);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  ctx.word_search_cache[key] = out;
  return out;
}

}  // namespace core::php
