// How pages paint: on the CPU where the only GL is Mesa's software one (llvmpipe, softpipe),
// whose GL beside WebKit's compositor crashes the web process under load. Knows nothing of
// the program; reads the environment and /dev/dri only.
#pragma once

namespace framework {

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 for this process and the web processes it starts when
// GL would be software, unless the user set the variable. Call it first thing in main, before
// any thread runs: it writes the environment. Answers whether pages paint on the CPU.
bool choose_page_painting();

}  // namespace framework
