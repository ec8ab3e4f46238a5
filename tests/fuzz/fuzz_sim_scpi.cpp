// The simulator's framing and SCPI parser on any byte stream: each framed message goes to the
// parser and then to a fresh instrument model, as the transports do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "core/message_framer.hpp"
#include "core/scpi_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The parser alone on the whole input, line feeds and all.
    zxsim::ParseProgramMessage(bytes);

    zxsim::Instrument instrument{zxsim::SimConfig{}};
    // A small limit, so that the overrun path is reached with short inputs too.
    zxsim::MessageFramer framer(256);
    // Fed in two pieces: a message split across reads must frame the same way.
    framer.Append(bytes.substr(0, size / 2));
    framer.Append(bytes.substr(size / 2));
    std::string message;
    std::string raw;
    while (framer.Next(message, raw)) {
        for (const zxsim::Action& action : instrument.ProcessMessage(message)) {
            if (action.kind == zxsim::Action::kClose) break;
        }
        if (framer.TakeOverrun()) instrument.ReportError(-363);
    }
    instrument.ConnectionClosed(framer.TakePartial());
    return 0;
}
