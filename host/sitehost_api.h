// Framework classes keep default visibility, so a plug-in built with hidden
// visibility shares their type information and vtables with the host.
#pragma once

#define SITEHOST_API __attribute__((visibility("default")))
