// What `serve` checks in a site file beyond the shape of its members, before
// it opens anything: the text holds no control characters, and the files and
// the address it names can be used as they stand. A site that fails here is
// one a restart cannot mend: `serve --check` and `serve` both refuse it with
// exit code 6 and one line per problem that names the file and the member.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "tools/serve/site_config.h"
#include "tools/serve/site_sections.h"

// Every key and text in `root` free of control characters: they would go raw
// into paths, topics and every log line.
void check_plain_text(const Json::Value& root, SiteProblems& problems);

// The files and the address the site's sections name: the history's
// directory and file, the HTTP password file and listen address, the MQTT CA
// and password files. One line per problem; empty when all can be used.
std::vector<std::string> site_start_problems(const SiteConfig& site);
