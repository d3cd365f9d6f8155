// kiv-zova: start-up of the editor process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "app/lib/context.h"
#include "app/lib/dispatcher.h"
#include "app/lib/version.h"
#include "framework/application.h"

namespace {

struct ContextJob {
  std::optional<std::expected<framework::AppContext, std::string>> result;
};

// The context is built on a thread of its own with an 8 MiB stack.
std::optional<std::expected<framework::AppContext, std::string>> build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<ContextJob*>(data)->result = app::generate_context_shim(app::embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int main(int argc, char** argv) {
  auto context = build_context();
  if (!context) {
    std::fprintf(stderr, "failed to spawn the context thread\n");
    return 101;
  }
  if (!*context) {
    std::fprintf(stderr, "failed to build the application context: %s\n", context->error().c_str());
    return 101;
  }

  framework::Options options;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
      continue;
    }
    rest.push_back(argv[i]);
  }
#ifndef NDEBUG
  // A debug build loads the interface from the development server only when asked.
  if (const char* dev = std::getenv("KIV_ZOVA_DEV_SERVER"); dev && std::strcmp(dev, "1") == 0) options.dev_server = true;
#endif

  app::Dispatcher dispatcher;
  dispatcher.add(app::version_commands());

  framework::Application application(std::move(**context), options);
  application.set_invoke_handler(
      [&dispatcher](framework::Call call, framework::Reply reply) { dispatcher.dispatch(std::move(call), std::move(reply)); });
  // GApplication must not see our own arguments.
  int rest_argc = 1;
  return application.run(rest_argc, rest.data());
}
