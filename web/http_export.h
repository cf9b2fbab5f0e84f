// The HTTP exports (site page, /metrics, /api/) as one export kind: the
// "http" section (or poll's --http flags) gives the settings.
#pragma once

#include <memory>

#include "site/export.h"
#include "web/web_settings.h"

struct HttpSettings : ExportSettings {
  explicit HttpSettings(WebSettings s) : web(std::move(s)) {}
  WebSettings web;
};

std::shared_ptr<const ExportKind> http_export();
