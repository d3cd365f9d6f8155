#include "app/lib/error_json.h"

namespace app {

nlohmann::ordered_json command_error_to_json(CommandError error) {
  // The interface and stored logs see the members in this order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["zova"] = std::string(error.zova);
  out["detail"] = error.detail ? nlohmann::ordered_json(std::move(*error.detail)) : nlohmann::ordered_json(nullptr);
  out["message"] = std::move(error.message);
  return out;
}

}  // namespace app
