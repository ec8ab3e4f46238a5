// ASRL resources: a tty in raw mode whose line settings live in termios and are read back
// from there.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "transport/transport.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {

class SerialPort final : public Transport {
public:
    // Opens the tty at 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control.
    static ViStatus Open(const std::string& path, std::unique_ptr<Transport>* out);

    ViStatus ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override;
    ViStatus WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) override;
    ViStatus WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                          size_t* written) override;
    ViStatus DiscardPendingInput() override;
    ViStatus DrainOutput(const Deadline& deadline) override;
    ViStatus DiscardPendingOutput() override;
    ViStatus SendClearSignal() override;
    size_t PendingInputBytes() const override;
    ReadTermination Termination(bool termcharEnabled, uint8_t termchar) const override;
    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    void Cancel() override { waiter_.Cancel(); }
    void Close() override { fd_.Reset(); }

private:
    explicit SerialPort(UniqueFd fd) : fd_(std::move(fd)) {}
    // Applies one change to the line and checks that the driver kept it.
    template <typename Change, typename Check>
    ViStatus ChangeLine(Change change, Check check);
    uint8_t DataBitMask() const;
    // The modem lines, break and the settings a line keeps besides its termios (XON/XOFF).
    ViStatus GetLineAttribute(ViAttr attribute, AttrValue* value) const;
    ViStatus SetLineAttribute(ViAttr attribute, ViAttrState value);

    UniqueFd fd_;
    IoWaiter waiter_;
    ViUInt16 endIn_ = 2;   // VI_ASRL_END_TERMCHAR
    ViUInt16 endOut_ = 0;  // VI_ASRL_END_NONE
    bool breakAsserted_ = false;
    ViUInt16 breakLenMs_ = 250;  // VI_ATTR_ASRL_BREAK_LEN
    uint8_t replaceChar_ = 0;    // VI_ATTR_ASRL_REPLACE_CHAR: kept; parity errors are not marked
};

}  // namespace zxvisa
