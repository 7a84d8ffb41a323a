// The message layouts, the keyword table and the parsers of command arguments.
#include <cstring>
#include <stdexcept>

#include "game/u_multiplayer.h"

namespace {

// Writes the low byte first whatever the machine's own byte order: 0x01020304 becomes 04 03 02 01.
// B must already hold At + 4 bytes, since nothing here grows it.
void PutU32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) {
        B[At + i] = static_cast<uint8_t>(V >> (8 * i));
    }
}

void PutF32(std::vector<uint8_t>& B, size_t At, float V) {
    // The float travels as its raw bit pattern; memcpy gets at the bits without breaking the
    // aliasing rules.
    uint32_t Bits;
    std::memcpy(&Bits, &V, 4);
    PutU32(B, At, Bits);
}

void PutVector(std::vector<uint8_t>& B, size_t At, const TD3DVector& V) {
    PutF32(B, At, V.x);
    PutF32(B, At + 4, V.y);
    PutF32(B, At + 8, V.z);
}

}  // namespace

// The offsets are a contract with ApplyCarState, which reads twelve floats from byte 4 in this
// same order. Moving a field here means moving it there too.
std::vector<uint8_t> BuildCarStateMessage(const TCar& Car) {
    std::vector<uint8_t> B(kCarStateMessageSize, 0);
    PutU32(B, 0, msgCarState);
    PutF32(B, 4, Car.Reserved1);
    PutF32(B, 8, Car.Steer);
    PutF32(B, 12, Car.WheelSpin);
    PutF32(B, 16, Car.Pitch);
    PutF32(B, 20, Car.Heading);
    PutF32(B, 24, Car.Roll);
    PutVector(B, 28, Car.Position);
    PutVector(B, 40, Car.Velocity);
    return B;
}

// The kind sits in bytes 0 to 3, the text length in 4 and 5, and the text from byte 6 without
// relying on a terminator. A length of 300 (0x012C) is stored as 2C 01.
std::vector<uint8_t> BuildTextMessage(const std::string& Text, uint32_t Kind) {
    if (Text.size() > kMaxMessageTextLength) {
        throw std::length_error("Text too long for a message");
    }
    const size_t N = Text.size();
    std::vector<uint8_t> B(N + kTextMessageOverhead, 0);
    PutU32(B, 0, Kind);
    B[4] = static_cast<uint8_t>(N);
    B[5] = static_cast<uint8_t>(N >> 8);
    std::memcpy(B.data() + 6, Text.data(), N);
    return B;
}

std::vector<uint8_t> BuildPositionFixMessage(const TD3DVector& Pos, bool StopCar) {
    std::vector<uint8_t> B(kPositionFixMessageSize, 0);
    PutU32(B, 0, msgPositionFix);
    PutVector(B, 4, Pos);
    B[16] = StopCar ? 1 : 0;
    return B;
}

std::vector<uint8_t> BuildStartPositionMessage(const TD3DVector& Pos, uint32_t PlayerID) {
    std::vector<uint8_t> B(kStartPositionMessageSize, 0);
    PutU32(B, 0, msgStartPosition);
    PutVector(B, 4, Pos);
    PutU32(B, 16, PlayerID);
    return B;
}

// Text is changed only on success. The stated length must fit the bytes received: with DataSize 10
// and N 5 the text would end at byte 11, so the message is refused.
bool ReadMessageText(const void* Data, int DataSize, std::string& Text) {
    if (Data == nullptr || DataSize < 6) {
        return false;
    }
    const auto* P = static_cast<const uint8_t*>(Data);
    const uint32_t Kind = P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t(P[3]) << 24);
    if (Kind != msgChat && Kind != msgCommand) {
        return false;
    }
    const size_t N = P[4] | (P[5] << 8);
    if (static_cast<size_t>(DataSize) < 6 + N) {
        return false;
    }
    Text.assign(reinterpret_cast<const char*>(P + 6), N);
    return true;
}

std::string SanitizeShownText(const std::string& Text, size_t MaxBytes) {
    std::string Out;
    // The bytes are taken as unsigned, or UTF-8 bytes above 0x7F could compare as negative and be
    // stripped as control characters.
    for (unsigned char C : Text) {
        if (C < 0x20 || C == 0x7F) {
            continue;
        }
        Out.push_back(static_cast<char>(C));
    }
    if (Out.size() > MaxBytes) {
        // Out[Cut] is the first byte to go. For 61 C3 A4 and a limit of 2 it is the continuation
        // byte A4, so Cut drops to 1 and only the 61 stays.
        size_t Cut = MaxBytes;
        // Back off continuation bytes so no UTF-8 character is split.
        while (Cut > 0 && (static_cast<unsigned char>(Out[Cut]) & 0xC0) == 0x80) {
            --Cut;
        }
        Out.resize(Cut);
    }
    return Out;
}

// Matching is case-sensitive and the first fitting row wins. Prefix rows let an argument follow,
// as in "host:17"; the others need the whole text to be equal.
TCommand MatchCommand(const std::string& Text) {
    struct TRow {
        const char* Keyword;
        TCommand Command;
        bool Prefix;
    };
    static const TRow kRows[] = {
        {"host:", TCommand::Host, true},
        {"lobbystatus:", TCommand::LobbyStatus, true},
        {"go!", TCommand::Go, true},
        {"abort", TCommand::Abort, true},
        {"bereit", TCommand::Ready, true},
        {"los jetzt", TCommand::StartNow, true},
        {"torliste:", TCommand::GateList, true},
        {"nexttor", TCommand::NextGate, true},
        {"updatemygoal", TCommand::UpdateMyGoal, true},
        {"spiel abbrechen", TCommand::CancelGame, false},
        {"spielbereit", TCommand::RaceReady, false},
        {"losfahren", TCommand::Drive, false},
        {"kannst mitspielen", TCommand::CanPlay, false},
    };
    for (const TRow& Row : kRows) {
        const size_t L = std::strlen(Row.Keyword);
        if (Row.Prefix ? Text.compare(0, L, Row.Keyword) == 0 && Text.size() >= L
                       : Text == Row.Keyword) {
            return Row.Command;
        }
    }
    return TCommand::None;
}

// The first five characters must be a permutation of 0 to 4, and anything after them is ignored.
// "20134" passes, while "20114" fails at its second 1. Order is written only once all five have
// passed.
bool ParseGateOrder(const std::string& Digits, int32_t Order[5]) {
    if (Digits.size() < 5) {
        return false;
    }
    bool Seen[5] = {};
    int32_t Out[5];
    for (int k = 0; k < 5; ++k) {
        const int D = Digits[k] - '0';
        if (D < 0 || D > 4 || Seen[D]) {
            return false;
        }
        Seen[D] = true;
        Out[k] = D;
    }
    std::memcpy(Order, Out, sizeof(Out));
    return true;
}

// Accepts an optional sign and digits, then clamps to 1..20: "-5" gives 1 and "50" gives 20. An
// empty text, a lone sign or any other character fails and leaves Laps alone.
bool ParseLapCount(const std::string& Text, int32_t& Laps) {
    size_t i = 0;
    bool Negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) {
        Negative = Text[i] == '-';
        ++i;
    }
    if (i == Text.size()) {
        return false;
    }
    int64_t V = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9') {
            return false;
        }
        // Stops taking digits once V reaches 1000, so a long number can't overflow: "12345" stays
        // at 1234 and is clamped to 20 anyway.
        V = V < 1000 ? V * 10 + (Text[i] - '0') : V;
    }
    V = Negative ? -V : V;
    Laps = static_cast<int32_t>(V < 1 ? 1 : (V > 20 ? 20 : V));
    return true;
}

bool ParsePlayerID(const std::string& Text, uint32_t& ID) {
    // Ten digits are enough for 4294967295 and can't overflow the 64-bit V, so the range check
    // after the loop is reliable.
    if (Text.empty() || Text.size() > 10) {
        return false;
    }
    uint64_t V = 0;
    for (char C : Text) {
        if (C < '0' || C > '9') {
            return false;
        }
        V = V * 10 + static_cast<uint64_t>(C - '0');
    }
    if (V > 0xFFFFFFFFull) {
        return false;
    }
    ID = static_cast<uint32_t>(V);
    return true;
}
