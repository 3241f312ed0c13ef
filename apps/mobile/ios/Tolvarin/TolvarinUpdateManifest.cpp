#include "apps/mobile/ios/Tolvarin/TolvarinUpdateManifest.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace {

// "build": a JSON number with a whole value that fits a signed 64-bit
// integer. Strings, booleans and everything else are refused.
std::optional<int64_t> manifestBuild(const nlohmann::json& manifest) {
  const auto it = manifest.find("build");
  if (it == manifest.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // 2^63 is exact as a double; every whole double below it fits.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9223372036854775808.0 ||
        value >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<TolvarinUpdateManifest> TolvarinUpdateManifest::parse(std::string_view body) {
  const nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
  const auto build = manifestBuild(manifest);
  if (!build) return std::nullopt;
  TolvarinUpdateManifest result(*build);

  const auto urlValue = manifest.find("url");
  if (urlValue != manifest.end() && urlValue->is_string()) {
    auto url = platform::URL::fromString(urlValue->get_ref<const std::string&>());
    // Exactly "https": neither plain http nor a scheme written in capitals.
    if (url && url->scheme() == "https") result.archiveURL_ = std::move(url);
  }

  const auto shaValue = manifest.find("sha256");
  if (shaValue != manifest.end() && shaValue->is_string()) result.sha256_ = shaValue->get<std::string>();
  return result;
}
