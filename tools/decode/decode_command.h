// `ravo36k decode FRAME... | --file F`: captured frames decoded as the
// driver reads them: header, checks, RTN, and every INFO field of a known
// answer with its offset, bytes and the value the driver's decoders store.
#pragma once

namespace CLI {
class App;
}

void add_decode_command(CLI::App& app, int& exit_code);
