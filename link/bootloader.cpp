/*
 * Speaks the panel's bootloader protocol over the bay's serial port. WaitForBoot trades a byte
 * pattern with the panel until it answers; each later operation builds a request, sends it through
 * SendPacket and takes the reply piecewise from Receive, which buffers one frame at a time.
 * CheckReply and CheckPacketCrc judge replies, and ExamineBadReply reports the code of a panel's
 * error reply. Failures are reported innermost first, each layer adding its own function number.
 */
#include "link/bootloader.h"

#include <algorithm>
#include <cstring>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/le_bytes.h"
#include "codec/crc16.h"
#include "codec/lz_codec.h"
#include "link/bay.h"
#include "link/clock.h"
#include "ports/progress.h"

namespace tarnwick {
namespace {

// Function numbers for ReportError, naming the step where a failure was seen; an outer step
// reports after the inner one, so one failure leaves a chain.
constexpr std::uint32_t kFnSendPacket = 0x2A;
constexpr std::uint32_t kFnReceive = 0x29;
constexpr std::uint32_t kFnTake = 0x28;
constexpr std::uint32_t kFnExamine = 0x23;
constexpr std::uint32_t kFnWriteMemory = 0x1E;
constexpr std::uint32_t kFnReadMemory = 0x1F;
constexpr std::uint32_t kFnChecksum = 0x24;
constexpr std::uint32_t kFnErase = 0x20;
constexpr std::uint32_t kFnOpenLink = 0x2B;
constexpr std::uint32_t kFnCloseLink = 0x2C;

// Receive allowances in ticks, on top of the port's read time-out.
constexpr std::uint32_t kReadAllowance = 90;
constexpr std::uint32_t kWriteAllowance = 180;
constexpr std::uint32_t kEraseAllowance = 270;
constexpr std::uint32_t kChecksumAllowance = 270;

// An error reply is a fixed 22-byte packet: the 14-byte header, the panel's 16-bit code at offset
// 14, and the CRC closing it at offset 20.
constexpr std::uint16_t kErrorReplyLength = 22;
// Limit of the boot wait in port ticks, applied only while bootWaitLimited_ is set.
constexpr std::uint32_t kBootTimeoutTicks = 5400;

}  // namespace

// Open and close both reduce the port's result to 0 or 1; the reason stays in the error record.
int BootLink::OpenLink(unsigned portIndex, std::uint32_t bitRate) {
    port_->Configure(portIndex, bitRate, kLinkQueueSize);
    if (port_->Open() != 0) {
        ReportError(kFnOpenLink, 0x5C);
        return 1;
    }
    return 0;
}

int BootLink::CloseLink() {
    if (port_->Close() != 0) {
        ReportError(kFnCloseLink, 0x5C);
        return 1;
    }
    return 0;
}

namespace {

// Shows the time left of the boot wait while it runs, each second once, and
// takes it away again however the wait ends.
class BootCountdown {
public:
    explicit BootCountdown(Progress* progress) : progress_(progress) {}
    // The time is taken away only if it was shown, and on every way out of WaitForBoot, since the
    // object lives in that function's scope.
    ~BootCountdown() {
        if (progress_ != nullptr && shown_) progress_->HideTimeLeft();
    }
    BootCountdown(const BootCountdown&) = delete;
    BootCountdown& operator=(const BootCountdown&) = delete;

    void Show(std::uint32_t elapsedTicks) {
        // The guard keeps kBootTimeoutTicks - elapsedTicks from wrapping below zero.
        if (progress_ == nullptr || elapsedTicks > kBootTimeoutTicks) return;
        // Whole seconds, rounded up: the wait is over only at 0:00.
        const std::uint64_t msLeft = std::uint64_t{kBootTimeoutTicks - elapsedTicks} * kTickMs;
        // Rounding up: 1001 ms left shows 2, 1000 shows 1, 1 shows 1, and only 0 ms shows 0.
        const auto seconds = static_cast<std::uint32_t>((msLeft + 999) / 1000);
        // WaitForBoot calls this on every pass, so an unchanged second is not shown again.
        if (shown_ && seconds == last_) return;
        progress_->ShowTimeLeft(seconds);
        shown_ = true;
        last_ = seconds;
    }

private:
    Progress* progress_;
    bool shown_ = false;
    std::uint32_t last_ = 0;
};

}  // namespace

// Returns one of the kBoot codes rather than 0 or 1 and reports nothing itself; each outer pass
// checks cancellation and the limit, purges the port, then sends the pattern and listens between
// bytes for the answer AA FF AA FF AA FF.
int BootLink::WaitForBoot(Progress* progress) {
    SerialPort& port = *port_;
    const std::uint32_t start = port.Now();
    BootCountdown countdown(bootWaitLimited_ ? progress : nullptr);
    for (;;) {
        if (progress != nullptr && progress->IsCancelled()) return kBootCancelled;
        const std::uint32_t elapsed = port.Elapsed(start);
        if (bootWaitLimited_ && elapsed > kBootTimeoutTicks) return kBootNoAnswer;
        countdown.Show(elapsed);

        // One pass sends AA FF AA FF AA FF AA 55 while nothing comes back. The
        // byte received lands in the cell of the byte to send, so after a
        // reception the next attempt sends what was last received.
        std::uint8_t b = 0xAA;
        std::uint8_t expected = 0xAA;
        int matched = 0;
        // Bytes left over from an earlier pass are dropped so they cannot be taken for this pass's
        // answer.
        port.Purge();
        for (int attempt = 0; attempt < 7; ++attempt) {
            if (port.Write(&b, 1) != 0) return kBootSendFailed;
            b ^= 0x55;
            if (attempt == 6) {
                b = 0x55;
                if (port.Write(&b, 1) != 0) return kBootSendFailed;
                port.Delay(2);
            }
            if (port.QueueStatus(1, 1) == 0) continue;
            // A hung-up line reads as never empty; it cannot send either.
            if (port.LineLost()) return kBootSendFailed;
            // The delay lets the rest of the answer arrive before it is read; each reception is
            // compared from AA again.
            port.Delay(18);
            expected = 0xAA;
            if (port.QueueStatus(1, 1) == 0) continue;
            for (;;) {
                if (port.Read(&b, 1, 0) != 0) {
                    if (port.LineLost()) return kBootSendFailed;
                    break;  // nothing readable after all: on to the next attempt
                }
                if (b == expected) {
                    ++matched;
                    expected ^= 0x55;
                    if (matched == 6) {
                        // Six answer bytes and nothing after them.
                        if (port.QueueStatus(1, 1) == 0) return kBootAnswered;
                        // More bytes after the sixth mean no clean answer, and the pass goes on
                        // with its next attempt.
                        break;
                    }
                }
                if (port.QueueStatus(1, 1) == 0) break;
            }
        }
    }
}

// Lays out a request: total length, command, a zero byte, address, length, sequence number,
// payload, and a CRC16 over everything before it. The sequence number is advanced after it is
// written, so a request sent with 5 leaves sequence_ at 6, and CheckReply accepts only a reply
// carrying 6.
std::uint16_t BootLink::BuildRequest(std::uint8_t command, std::uint32_t address,
                                     std::uint32_t length, const std::uint8_t* payload,
                                     std::uint16_t payloadLength) {
    const std::uint16_t total = static_cast<std::uint16_t>(payloadLength + kPacketOverhead);
    le::Put16(packet_, total);
    packet_[2] = command;
    packet_[3] = 0;
    le::Put32(packet_ + 4, address);
    le::Put32(packet_ + 8, length);
    le::Put16(packet_ + 12, sequence_);
    ++sequence_;
    if (payloadLength > 0) std::memcpy(packet_ + 14, payload, payloadLength);
    le::Put16(packet_ + 14 + payloadLength, Crc16(packet_, 14u + payloadLength, kCrcInit));
    return total;
}

// The encoded form is sent only when its block is shorter than the packet, behind a 2-byte prefix
// holding the frame length including itself with bit 15 set: a 100-byte packet encoding to 60
// bytes goes out as 62 bytes with prefix 0x803E. Otherwise the raw packet goes out, its leading
// total serving as the frame length.
int BootLink::SendPacket(std::uint16_t length) {
    CodecContext context;
    context.dataLength = length;
    context.runningChecksums = 0;
    EncodeBlock(frame_ + 2, packet_, context);
    int result;
    if (context.blockLength < length) {
        const std::uint16_t frameLength = static_cast<std::uint16_t>(context.blockLength + 2);
        le::Put16(frame_, static_cast<std::uint16_t>(frameLength | 0x8000));
        result = port_->Write(frame_, frameLength);
    } else {
        result = port_->Write(packet_, length);
    }
    // Whatever was left of an earlier reply is not part of the next one.
    bufferLength_ = 0;
    bytesLeft_ = 0;
    if (result != 0) {
        ReportError(kFnSendPacket, 0x54);
        return 1;
    }
    return 0;
}

// Hands out count bytes of the current reply in order, reading a new frame only when the last one
// is used up; a caller takes the 14-byte header first and the rest later, so only the first call's
// allowance reaches the port.
int BootLink::Receive(std::uint8_t* destination, std::uint16_t count, std::uint32_t allowance) {
    if (bytesLeft_ == 0) {
        if (port_->Read(receive_, 2, allowance) != 0) {
            ReportError(kFnReceive, 0x53);
            return 1;
        }
        const std::uint16_t word = le::Get16(receive_);
        const std::uint16_t frameLength = word & 0x7FFF;
        // Below 2 the length of the remainder would wrap; above the buffer size it would not fit
        // in receive_.
        if (frameLength < 2 || frameLength > kReceiveBufferSize) {
            ReportError(kFnReceive, 0x53);
            return 1;
        }
        if (port_->Read(receive_ + 2, static_cast<std::uint16_t>(frameLength - 2), 0) != 0) {
            ReportError(kFnReceive, 0x53);
            return 1;
        }
        if (word & 0x8000) {
            CodecContext context;
            context.runningChecksums = 0;
            DecodeBlock(work_, sizeof work_, receive_ + 2, frameLength - 2u, context);
            if (context.status != kCodecOk || context.dataLength < 2) {
                ReportError(kFnReceive, 0x60);
                return 1;
            }
            std::memcpy(receive_, work_, context.dataLength);
            // Never more than the block really held, whatever the packet claims.
            bufferLength_ = static_cast<std::uint16_t>(
                std::min<std::uint32_t>(le::Get16(work_), context.dataLength));
        } else {
            bufferLength_ = frameLength;
        }
        bytesLeft_ = bufferLength_;
    }
    // Asking for more than is left fails without touching the port: an 18-byte frame taken as 14
    // and then 6 fails on the second call.
    if (bytesLeft_ < count) {
        ReportError(kFnTake, kErrorProtocolShortFrame);
        ReportError(kFnReceive, 0x61);
        return 1;
    }
    // The offset counts from the frame start: after 14 of 18 bytes, the next 4 come from receive_
    // + 14.
    std::memcpy(destination, receive_ + (bufferLength_ - bytesLeft_), count);
    bytesLeft_ = static_cast<std::uint16_t>(bytesLeft_ - count);
    return 0;
}

// A zero address, length or total means that field is not compared, so at address 0 any address is
// accepted; error replies are taken whatever their sequence number.
bool BootLink::CheckReply(std::uint8_t command, std::uint32_t address, std::uint32_t length,
                          std::uint16_t total, const std::uint8_t* header) const {
    if (command != kCmdErrorReply && le::Get16(header + 12) != sequence_) return false;
    if (header[2] != command) return false;
    if (header[3] != 0) return false;
    if (address != 0 && le::Get32(header + 4) != address) return false;
    if (length != 0 && le::Get32(header + 8) != length) return false;
    if (total != 0 && le::Get16(header) != total) return false;
    return true;
}

bool BootLink::CheckPacketCrc(const std::uint8_t* packet, std::uint16_t available) {
    const std::uint16_t total = le::Get16(packet);
    // The packet's own total is bounded first, so the CRC is read only from bytes actually
    // received.
    if (total < kPacketOverhead || total > available) return false;
    return Crc16(packet, total - 2u, kCrcInit) == le::Get16(packet + total - 2);
}

// Runs after a reply failed its checks, with received bytes of it already in packet_: it reads the
// rest of a 22-byte error reply if needed, checks its CRC and reports the panel's code, while a
// reply of another kind is reported as kErrorProtocol.
void BootLink::ExamineBadReply(std::uint16_t received) {
    if (!CheckReply(kCmdErrorReply, 0, 0, kErrorReplyLength, packet_)) {
        ReportError(kFnExamine, kErrorProtocol);
        return;
    }
    // After a header mismatch ReadMemory passes 14, so 8 more bytes are read; with 22 or more
    // already in packet_ nothing is read.
    if (received < kErrorReplyLength &&
        Receive(packet_ + received, static_cast<std::uint16_t>(kErrorReplyLength - received), 0) != 0) {
        ReportError(kFnExamine, 0x53);
        return;
    }
    if (!CheckPacketCrc(packet_, kErrorReplyLength)) {
        ReportError(kFnExamine, kErrorProtocolErrorReplyChecksum);
        return;
    }
    // The panel's own code; codes with a text of their own are shown with it.
    ReportError(kFnExamine, le::Get16(packet_ + 14));
}

// Splits the read into requests of at most kMaxPayload bytes: count = kMaxPayload + 10 takes two
// exchanges, the second for 10 bytes at address + kMaxPayload. A count of 0 sends nothing; a
// failure part-way leaves earlier chunks already copied.
int BootLink::ReadMemory(std::uint32_t address, std::uint32_t count, std::uint8_t* destination) {
    while (count > 0) {
        const std::uint16_t n = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, kMaxPayload));
        const std::uint16_t length = BuildRequest(kCmdReadMemory, address, n, nullptr, 0);
        if (SendPacket(length) != 0) {
            ReportError(kFnReadMemory, 0x54);
            return 1;
        }
        if (Receive(packet_, 14, kReadAllowance) != 0) {
            ReportError(kFnReadMemory, 0x53);
            return 1;
        }
        if (!CheckReply(kCmdReadMemory, address, n, static_cast<std::uint16_t>(n + kPacketOverhead),
                        packet_)) {
            ExamineBadReply(14);
            ReportError(kFnReadMemory, 0x52);
            return 1;
        }
        if (Receive(packet_ + 14, static_cast<std::uint16_t>(n + 2), 0) != 0) {
            ReportError(kFnReadMemory, 0x53);
            return 1;
        }
        if (!CheckPacketCrc(packet_, static_cast<std::uint16_t>(n + kPacketOverhead))) {
            ExamineBadReply(static_cast<std::uint16_t>(n + kPacketOverhead));
            ReportError(kFnReadMemory, kErrorProtocolReplyChecksum);
            return 1;
        }
        std::memcpy(destination, packet_ + 14, n);
        destination += n;
        address += n;
        count -= n;
    }
    return 0;
}

// For commands whose reply is a bare header and CRC: the whole reply is taken in one Receive and
// must echo command, address and length.
int BootLink::SimpleExchange(std::uint32_t function, std::uint8_t command, std::uint32_t address,
                             std::uint32_t length, const std::uint8_t* payload,
                             std::uint16_t payloadLength, std::uint32_t allowance) {
    const std::uint16_t total = BuildRequest(command, address, length, payload, payloadLength);
    if (SendPacket(total) != 0) {
        ReportError(function, 0x54);
        return 1;
    }
    if (Receive(packet_, kPacketOverhead, allowance) != 0) {
        ReportError(function, 0x53);
        return 1;
    }
    if (!CheckReply(command, address, length, kPacketOverhead, packet_)) {
        ExamineBadReply(kPacketOverhead);
        ReportError(function, 0x52);
        return 1;
    }
    if (!CheckPacketCrc(packet_, kPacketOverhead)) {
        ExamineBadReply(kPacketOverhead);
        ReportError(function, kErrorProtocolReplyChecksum);
        return 1;
    }
    return 0;
}

// Chunked like ReadMemory, each request carrying n as both its length field and its payload size;
// a failure stops with the earlier chunks already acknowledged.
int BootLink::WriteMemory(std::uint32_t address, std::uint32_t count, const std::uint8_t* source) {
    while (count > 0) {
        const std::uint16_t n = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, kMaxPayload));
        if (SimpleExchange(kFnWriteMemory, kCmdWriteMemory, address, n, source, n, kWriteAllowance) != 0) {
            return 1;
        }
        source += n;
        address += n;
        count -= n;
    }
    return 0;
}

int BootLink::EraseSector(std::uint32_t address) {
    // The length field is 0, so CheckReply does not compare it.
    return SimpleExchange(kFnErase, kCmdEraseSector, address, 0, nullptr, 0, kEraseAllowance);
}

// The reply carries the checksum as a 2-byte payload, so its total is the overhead plus 2; *result
// is written only after every check passed.
int BootLink::MemoryChecksum(std::uint32_t address, std::uint32_t count, std::uint16_t* result) {
    const std::uint16_t total = BuildRequest(kCmdChecksum, address, count, nullptr, 0);
    if (SendPacket(total) != 0) {
        ReportError(kFnChecksum, 0x54);
        return 1;
    }
    if (Receive(packet_, 14, kChecksumAllowance) != 0) {
        ReportError(kFnChecksum, 0x53);
        return 1;
    }
    if (!CheckReply(kCmdChecksum, address, count, kPacketOverhead + 2, packet_)) {
        ExamineBadReply(14);
        ReportError(kFnChecksum, 0x52);
        return 1;
    }
    if (Receive(packet_ + 14, 4, 0) != 0) {
        ReportError(kFnChecksum, 0x53);
        return 1;
    }
    if (!CheckPacketCrc(packet_, kPacketOverhead + 2)) {
        ExamineBadReply(kPacketOverhead + 2);
        ReportError(kFnChecksum, kErrorProtocolReplyChecksum);
        return 1;
    }
    *result = le::Get16(packet_ + 14);
    return 0;
}

// Resolved through CurrentBay on every call, so each free function below acts on the calling
// thread's bay.
BootLink& TheLink() { return CurrentBay().Link(); }

int OpenLink(unsigned portIndex, std::uint32_t bitRate) { return TheLink().OpenLink(portIndex, bitRate); }
int CloseLink() { return TheLink().CloseLink(); }
int WaitForBoot(Progress* progress) { return TheLink().WaitForBoot(progress); }
void ResetSequence() { TheLink().ResetSequence(); }
int ReadMemory(std::uint32_t address, std::uint32_t count, std::uint8_t* destination) {
    return TheLink().ReadMemory(address, count, destination);
}
int WriteMemory(std::uint32_t address, std::uint32_t count, const std::uint8_t* source) {
    return TheLink().WriteMemory(address, count, source);
}
int EraseSector(std::uint32_t address) { return TheLink().EraseSector(address); }
int MemoryChecksum(std::uint32_t address, std::uint32_t count, std::uint16_t* result) {
    return TheLink().MemoryChecksum(address, count, result);
}

}  // namespace tarnwick
