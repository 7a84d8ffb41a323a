// The race music: a synthesised tune in A minor at 120 beats a minute, drums,
// bass, a pad, an arpeggio and a lead, encoded as MP3.
//
// The track is a short intro and a 48-bar body. The body is rendered as a
// ring, every note and echo tail wrapping round its end, so that the game's
// jump back to 425 of 10000 (the body's first beat) continues seamlessly.
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tools/datagen/datagen.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Holds the length of a beat in samples, kept as a double because a tempo need not give a whole
// number. Note starts are worked out from it and cut to a sample index as a sound is written, so
// rounding does not build up over the tune.
constexpr double kBeat = 60.0 / kMusicBpm * kMusicRate;  // samples
constexpr double kBar = kBeat * kMusicBeatsPerBar;

// Note 69 is 440 Hz and 12 steps double the frequency, so 57 gives 220 Hz.
double MidiHz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A stereo buffer that is either a ring (the body) or a straight run (the intro).
class Track {
  public:
    // Both channels get the same length, which Add and Length rely on when they look at L alone. A
    // ring needs a length above zero, because positions are reduced modulo it.
    Track(int length, bool ring) : L(length, 0.0f), R(length, 0.0f), FRing(ring) {}
    void Add(long at, float left, float right) {
        const long n = static_cast<long>(L.size());
        if (FRing) {
            // The remainder keeps the sign of a negative position, hence the correction below. In
            // a ring of 100 samples, 250 lands on 50, and -1 stays -1 and then becomes 99.
            at %= n;
            if (at < 0) {
                at += n;
            }
        } else if (at < 0 || at >= n) {
            // In a straight run, whatever falls outside is dropped, so instruments may write their
            // tails past the end without checking.
            return;
        }
        L[at] += left;
        R[at] += right;
    }
    int Length() const { return static_cast<int>(L.size()); }
    std::vector<float> L;
    std::vector<float> R;

  private:
    bool FRing = false;
};

// Equal-power pan: -1 left .. 1 right.
void Pan(float pan, float& l, float& r) {
    // Maps the pan to an angle from 0 to a quarter turn, so the squares of the two gains add up to
    // 1. Centre gives about 0.707 on both sides, -1 gives 1 and 0.
    const double a = (pan + 1) * 0.25 * 3.141592653589793;
    l = static_cast<float>(std::cos(a));
    r = static_cast<float>(std::sin(a));
}

void Kick(Track& t, double start, float gain) {
    const int n = static_cast<int>(0.4 * kMusicRate);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / kMusicRate;
        // The pitch drops from 158 Hz towards 48 Hz, so the phase is summed sample by sample.
        // Multiplying the current frequency by the elapsed time would bend the pitch wrongly.
        phase += kTwoPi * (48 + 110 * std::exp(-s * 28)) / kMusicRate;
        // The extra term is a click that fades from 0.3 to nothing over the first 60 samples and
        // gives the drum its attack.
        const double v = std::sin(phase) * std::exp(-s * 7.5) + (i < 60 ? 0.3 * (1 - i / 60.0) : 0);
        t.Add(static_cast<long>(start) + i, static_cast<float>(v * gain),
              static_cast<float>(v * gain));
    }
}

void Snare(Track& t, double start, float gain, Rng& rng) {
    const int n = static_cast<int>(0.25 * kMusicRate);
    double last = 0;
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / kMusicRate;
        // One random number is drawn per sample, so the noise of a hit depends on what was drawn
        // from rng before it. Adding, removing or reordering hits changes the noise of those that
        // follow.
        const double white = rng.Uniform() * 2 - 1;
        // Taking away 0.6 of the previous value thins out the low end of the noise but leaves some
        // body, unlike the full difference in Hat.
        const double noise = (white - last * 0.6) * std::exp(-s * 17);
        last = white;
        const double tone = std::sin(kTwoPi * 186 * s) * std::exp(-s * 30);
        const double v = (0.55 * noise + 0.5 * tone) * gain;
        t.Add(static_cast<long>(start) + i, static_cast<float>(v * 0.95),
              static_cast<float>(v * 1.05));
    }
}

void Hat(Track& t, double start, float gain, bool open, Rng& rng) {
    const int n = static_cast<int>((open ? 0.3 : 0.06) * kMusicRate);
    double last = 0;
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / kMusicRate;
        const double white = rng.Uniform() * 2 - 1;
        // A first difference keeps only the hiss.
        const double v = (white - last) * std::exp(-s * (open ? 11 : 70)) * gain;
        last = white;
        t.Add(static_cast<long>(start) + i, static_cast<float>(v * 0.8),
              static_cast<float>(v * 1.2));
    }
}

// A filtered saw with a plucky filter envelope.
void Bass(Track& t, double start, double length, int note, float gain) {
    const double hz = MidiHz(note);
    const int n = static_cast<int>(length + 0.05 * kMusicRate);
    double lp1 = 0, lp2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / kMusicRate;
        const double saw = 2 * std::fmod(hz * s, 1.0) - 1;
        const double cutoff = 180 + 1400 * std::exp(-s * 14);
        // Turns the cutoff into the coefficient of a one-pole low-pass, a value between 0 and 1.
        // It is worked out afresh per sample because the cutoff falls from 1580 Hz towards 180 Hz,
        // and two such filters in series make the slope steeper.
        const double k = 1 - std::exp(-kTwoPi * cutoff / kMusicRate);
        lp1 += k * (saw - lp1);
        lp2 += k * (lp1 - lp2);
        // The rise over 200 samples avoids a click at the start; the release below does the same
        // at the end.
        double env = std::min(1.0, i / 200.0) * (0.75 + 0.25 * std::exp(-s * 6));
        if (i > length) {
            env *= std::max(0.0, 1 - (i - length) / (0.05 * kMusicRate));
        }
        const double v = (lp2 + 0.3 * std::sin(kTwoPi * hz * s)) * env * gain;
        t.Add(static_cast<long>(start) + i, static_cast<float>(v), static_cast<float>(v));
    }
}

// Soft, detuned saws with a slow swell; each chord tone gets its own place in the stereo field.
void Pad(Track& t, double start, double length, const std::vector<int>& notes, float gain) {
    const int release = static_cast<int>(0.5 * kMusicRate);
    // The release runs on for half a second beyond length, so one chord fades out while the next
    // swells in. On the ring, the last bar's release lands in the first bar.
    const int n = static_cast<int>(length) + release;
    for (size_t v = 0; v < notes.size(); ++v) {
        for (int d = -1; d <= 1; d += 2) {
            // Two saws per note, 0.22 percent above and below the pitch, beat slowly against each
            // other: about once a second at 220 Hz.
            const double hz = MidiHz(notes[v]) * (1 + 0.0022 * d);
            float pl = 0, pr = 0;
            // With four notes the positions run from -0.725 to 0.725. The clamp first matters at a
            // sixth note, where 0.5 + 0.525 would pass 1.
            Pan(std::clamp(0.5f * d + 0.15f * (static_cast<float>(v) - 1.5f), -1.0f, 1.0f), pl, pr);
            double lp1 = 0, lp2 = 0;
            const double k = 1 - std::exp(-kTwoPi * 900 / kMusicRate);
            for (int i = 0; i < n; ++i) {
                const double s = static_cast<double>(i) / kMusicRate;
                // The offsets start the saws at different points of their cycle, so their jumps do
                // not pile up at the start of the chord.
                const double saw = 2 * std::fmod(hz * s + 0.37 * v + 0.5 * (d > 0), 1.0) - 1;
                lp1 += k * (saw - lp1);
                lp2 += k * (lp1 - lp2);
                double env = std::min(1.0, s / 0.35);
                if (i > length) {
                    env *= std::max(0.0, 1 - (i - length) / release);
                }
                const double x = lp2 * env * gain;
                t.Add(static_cast<long>(start) + i, static_cast<float>(x * pl),
                      static_cast<float>(x * pr));
            }
        }
    }
}

// A short pulse pluck for the arpeggio and a soft square lead with vibrato.
void Pluck(Track& t, double start, int note, float gain, float pan) {
    const double hz = MidiHz(note);
    const int n = static_cast<int>(0.28 * kMusicRate);
    float pl = 0, pr = 0;
    Pan(pan, pl, pr);
    double lp = 0;
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / kMusicRate;
        // The pulse is high for a quarter of its cycle, and the low level of -0.33 nearly cancels
        // the mean: 0.25 * 1 - 0.75 * 0.33 = 0.0025.
        const double pulse = std::fmod(hz * s, 1.0) < 0.25 ? 1.0 : -0.33;
        const double k = 1 - std::exp(-kTwoPi * (600 + 3000 * std::exp(-s * 20)) / kMusicRate);
        lp += k * (pulse - lp);
        const double v = lp * std::exp(-s * 11) * std::min(1.0, i / 40.0) * gain;
        t.Add(static_cast<long>(start) + i, static_cast<float>(v * pl), static_cast<float>(v * pr));
    }
}

void Lead(Track& t, double start, double length, int note, float gain) {
    const double hz = MidiHz(note);
    const int n = static_cast<int>(length + 0.08 * kMusicRate);
    double phase = 0, lp = 0;
    const double k = 1 - std::exp(-kTwoPi * 2600 / kMusicRate);
    for (int i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / kMusicRate;
        // The vibrato swings the pitch by 0.4 percent and takes a quarter of a second to reach
        // full depth, so short notes stay nearly steady.
        const double vib = 1 + 0.004 * std::sin(kTwoPi * 5.2 * s) * std::min(1.0, s / 0.25);
        // The phase counts cycles, not radians, and is summed because the vibrato keeps changing
        // the frequency.
        phase += hz * vib / kMusicRate;
        const double f = std::fmod(phase, 1.0);
        const double sq = (f < 0.5 ? 1.0 : -1.0) * 0.6 + (2 * f - 1) * 0.4;
        lp += k * (sq - lp);
        double env = std::min(1.0, i / 300.0) * (0.8 + 0.2 * std::exp(-s * 5));
        if (i > length) {
            env *= std::max(0.0, 1 - (i - length) / (0.08 * kMusicRate));
        }
        const double v = lp * env * gain;
        t.Add(static_cast<long>(start) + i, static_cast<float>(v * 0.9),
              static_cast<float>(v * 1.1));
    }
}

// A ping-pong echo over a ring: two turns round the ring so that the tails of
// the end are heard at the start.
void Echo(Track& t, int delay, float feedback, float mix) {
    const int n = t.Length();
    std::vector<float> dl(n, 0.0f), dr(n, 0.0f);
    // In the first pass the opening samples read delay lines that are still zero. The second pass
    // starts with the lines filled from the end of the ring, and so carries the tails across the
    // seam.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < n; ++i) {
            // The second remainder brings a negative index back into range: with i = 0, delay = 3
            // and n = 10, -3 becomes 7.
            const int j = ((i - delay) % n + n) % n;
            // Each line is fed by the other, which makes the repeats change sides. With feedback
            // 0.38 and mix 0.45, a left impulse of 1 returns on the right at 0.45, then on the
            // left at 0.171.
            dl[i] = t.L[i] + feedback * dr[j];
            dr[i] = t.R[i] + feedback * dl[j];
        }
    }
    // Mixing waits until both passes are done, because they read the dry signal from t, which this
    // loop overwrites.
    for (int i = 0; i < n; ++i) {
        const int j = ((i - delay) % n + n) % n;
        t.L[i] += mix * dr[j];
        t.R[i] += mix * dl[j];
    }
}

struct Chord {
    int Root;                // bass note
    // The arpeggio indexes entries 0 to 3, so a chord needs at least four tones.
    std::vector<int> Tones;  // pad and arpeggio notes
};

// Bar modulo 4 picks the chord. The voicings lie close together: from one chord to the next, and
// from the last back to the first, no pad tone moves by more than two semitones.
const Chord kChords[4] = {{45, {57, 60, 64, 69}},   // A minor
                          {41, {57, 60, 65, 69}},   // F major
                          {48, {55, 60, 64, 67}},   // C major
                          {43, {55, 59, 62, 67}}};  // G major

struct Note {
    int Midi;  // 0 = rest
    int Eighths;
};

// Eight bars over the progression twice.
const std::vector<Note> kMelody = {{76, 2}, {81, 2}, {79, 1}, {76, 1}, {72, 2},           // Am
                                   {74, 2}, {72, 1}, {69, 1}, {72, 4},                    // F
                                   {76, 2}, {79, 2}, {76, 1}, {74, 1}, {72, 2},           // C
                                   {74, 3}, {71, 1}, {67, 4},                             // G
                                   {69, 1}, {72, 1}, {76, 2}, {81, 2}, {83, 1}, {84, 1},  // Am
                                   {81, 3}, {79, 1}, {77, 2}, {76, 2},                    // F
                                   {79, 2}, {76, 2}, {72, 2}, {76, 2},                    // C
                                   {74, 4}, {71, 2}, {0, 2}};                             // G

// The scale step two below (a diatonic third under), for the harmony line.
int ThirdBelow(int midi) {
    static const int scale[] = {0, 2, 3, 5, 7, 8, 10};  // A natural minor from A
    // Splits the note into semitones above an A and whole octaves from note 57. The added 12 keeps
    // rel within 0 to 11 for notes below 57 as well.
    const int rel = ((midi - 57) % 12 + 12) % 12, octave = (midi - 57 - rel) / 12;
    int step = 0;
    // Finds the first scale step at or above rel; a note outside the scale takes the next step up,
    // or the last one if there is none.
    while (step < 6 && scale[step] < rel) {
        ++step;
    }
    const int down = step - 2;
    // Going below the first step borrows from the octave beneath. Note 69 has step 0 and octave 1,
    // so down is -2, the octave becomes 0 and scale[5] gives 57 + 8 = 65.
    const int o = octave + (down < 0 ? -1 : 0);
    return 57 + 12 * o + scale[(down + 7) % 7];
}

// Drums, bass and pad go dry into body, while arpeggio and lead collect in echoBus. Both tracks
// must be empty rings of the same length, since the bus is added sample by sample at the end.
void RenderBody(Track& body, Track& echoBus) {
    // The fixed seed makes the noise repeat from run to run.
    Rng rng(4242u);
    for (int bar = 0; bar < kMusicBars; ++bar) {
        const int section = bar / 8;
        const Chord& chord = kChords[bar % 4];
        const double t0 = bar * kBar;
        const bool breakdown = section == 3;
        const bool lastBar = bar == kMusicBars - 1 || bar % 8 == 7;
        // Drums.
        for (int step = 0; step < 16; ++step) {
            const double at = t0 + step * kBeat / 4;
            // The fill covers the last beat of an eight-bar section. Step 12 already has the
            // regular snare, so the extra hits are steps 13 to 15, with gains 0.30, 0.38 and 0.46.
            const bool fill = lastBar && step >= 12 && !breakdown;
            if (!breakdown && (step == 0 || step == 8 || (step == 10 && bar % 2 == 1))) {
                Kick(body, at, 0.85f);
            }
            if (!breakdown && (step == 4 || step == 12)) {
                Snare(body, at, 0.5f, rng);
            } else if (fill && step > 12) {
                Snare(body, at, 0.22f + 0.08f * (step - 12), rng);
            }
            // The breakdown has no regular snare; its last bar instead gets a roll over the second
            // half, rising from 0.10 to 0.38, which leads back into the full drums.
            if (breakdown && bar % 8 == 7 && step >= 8) {
                Snare(body, at, 0.1f + 0.04f * (step - 8), rng);
            }
            if (step % 2 == 0) {
                Hat(body, at, step % 4 == 2 ? 0.16f : 0.1f, step == 14 && !breakdown, rng);
            } else if (section >= 2 && !breakdown) {
                Hat(body, at, 0.05f, false, rng);
            }
        }
        // Bass: eighths on the root with an octave jump.
        if (!breakdown) {
            static const int pattern[8] = {0, 0, 12, 0, 0, 7, 12, 0};
            for (int e = 0; e < 8; ++e) {
                // At 120 beats a minute an eighth lasts 0.25 seconds: 0.2 held plus the 0.05
                // release in Bass, so a note is silent just as the next begins.
                Bass(body, t0 + e * kBeat / 2, kBeat / 2 * 0.8, chord.Root + pattern[e], 0.32f);
            }
        } else {
            Bass(body, t0, kBar * 0.9, chord.Root, 0.22f);
        }
        Pad(body, t0, kBar, chord.Tones, breakdown ? 0.075f : 0.055f);
        // Arpeggio in sixteenths, up and down the chord.
        if (section == 1 || section == 3 || section == 5) {
            static const int order[8] = {0, 1, 2, 3, 4, 3, 2, 1};
            for (int step = 0; step < 16; ++step) {
                const int idx = order[step % 8];
                // Index 4 lies past the four tones and stands for the first tone two octaves up.
                // Over A minor the eight steps give 69, 72, 76, 81, 81, 81, 76, 72.
                const int note = idx < 4 ? chord.Tones[idx] + 12 : chord.Tones[0] + 24;
                Pluck(echoBus, t0 + step * kBeat / 4, note, 0.13f, step % 2 ? 0.45f : -0.45f);
            }
        }
    }
    // The lead over sections 2, 4 and 5; the harmony joins in section 4.
    for (int section : {2, 4, 5}) {
        double at = section * 8 * kBar;
        for (const Note& n : kMelody) {
            const double len = n.Eighths * kBeat / 2;
            if (n.Midi != 0) {
                Lead(echoBus, at, len * 0.92, n.Midi, 0.16f);
                if (section == 4) {
                    Lead(echoBus, at, len * 0.92, ThirdBelow(n.Midi), 0.09f);
                }
            }
            // Rests advance the position too, so the notes after them stay in time.
            at += len;
        }
    }
    // Must come after the last Pluck and Lead, as Echo works on the finished bus. The delay is
    // three quarters of a beat, so the repeats fall between the beats.
    Echo(echoBus, static_cast<int>(kBeat * 0.75), 0.38f, 0.45f);
    for (int i = 0; i < body.Length(); ++i) {
        body.L[i] += echoBus.L[i];
        body.R[i] += echoBus.R[i];
    }
}

// A swell into the first beat: the A minor pad rising, a noise sweep and a snare run.
void RenderIntro(Track& intro) {
    Rng rng(777u);
    const int n = intro.Length();
    // The pad is as long as the intro, so its release falls past the end and Add drops it.
    Pad(intro, 0, n, kChords[0].Tones, 0.06f);
    double lp = 0, last = 0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double white = rng.Uniform() * 2 - 1;
        // The cutoff opens from 200 Hz to nearly 6200 Hz with the square of the time; the level
        // below grows the same way, keeping most of the swell for the end.
        const double k = 1 - std::exp(-kTwoPi * (200 + 6000 * t * t) / kMusicRate);
        lp += k * (white - lp);
        const double v = (lp - last * 0.2) * 0.12 * t * t;
        last = lp;
        intro.Add(i, static_cast<float>(v), static_cast<float>(v));
    }
    const double end = n;
    for (int k = 8; k >= 1; --k) {
        // Eight hits, a quarter of a beat apart, fill the last two beats and climb from 0.12 to
        // 0.47. Tails that pass the end are cut off there.
        Snare(intro, end - k * kBeat / 4, 0.12f + 0.05f * (8 - k), rng);
    }
}

// Both channels must have the same length, as the sample count comes from left alone. The
// unique_ptrs release the encoder and the file when an error throws.
void Encode(const std::vector<short>& left, const std::vector<short>& right,
            const std::string& path) {
    std::unique_ptr<lame_global_flags, decltype(&lame_close)> gf(lame_init(), &lame_close);
    if (!gf) {
        throw std::runtime_error("lame_init failed");
    }
    lame_set_in_samplerate(gf.get(), kMusicRate);
    lame_set_out_samplerate(gf.get(), kMusicRate);
    lame_set_num_channels(gf.get(), 2);
    lame_set_mode(gf.get(), JOINT_STEREO);
    lame_set_brate(gf.get(), 160);
    lame_set_quality(gf.get(), 5);
    // The Info frame carries the encoder delay and padding, so decoders give the exact length.
    lame_set_bWriteVbrTag(gf.get(), 1);
    // The settings above take effect here, so they must be made before this call, and encoding
    // must come after it.
    if (lame_init_params(gf.get()) < 0) {
        throw std::runtime_error("lame_init_params failed");
    }
    // Opened for reading as well as writing, because the tag call at the end goes back into the
    // file.
    std::unique_ptr<FILE, decltype(&fclose)> f(std::fopen(path.c_str(), "wb+"), &fclose);
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
    constexpr int kChunk = 8192;
    // LAME's worst case for a chunk is 1.25 bytes per sample plus 7200; the flush needs up to 7200
    // as well.
    std::vector<unsigned char> out(static_cast<size_t>(1.25 * kChunk + 7200));
    const int total = static_cast<int>(left.size());
    for (int at = 0; at < total; at += kChunk) {
        const int count = std::min(kChunk, total - at);
        const int bytes = lame_encode_buffer(gf.get(), left.data() + at, right.data() + at, count,
                                             out.data(), static_cast<int>(out.size()));
        // The negative error codes are tested first, before the count is used as an unsigned size.
        if (bytes < 0 || std::fwrite(out.data(), 1, bytes, f.get()) != static_cast<size_t>(bytes)) {
            throw std::runtime_error("MP3 encoding failed");
        }
    }
    const int bytes = lame_encode_flush(gf.get(), out.data(), static_cast<int>(out.size()));
    if (bytes < 0 || std::fwrite(out.data(), 1, bytes, f.get()) != static_cast<size_t>(bytes)) {
        throw std::runtime_error("MP3 encoding failed");
    }
    // The first frame was reserved for the tag and can be filled in only now, after the flush,
    // when the totals are known.
    lame_mp3_tags_fid(gf.get(), f.get());
    if (std::fflush(f.get()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

// Renders the body and the intro separately, joins them with the intro first, and levels and
// encodes the result as one track.
void WriteMusic(const std::string& musicDir) {
    Track body(kMusicBodySamples, true), echoBus(kMusicBodySamples, true);
    RenderBody(body, echoBus);
    Track intro(kMusicIntroSamples, false);
    RenderIntro(intro);

    std::vector<float> l, r;
    l.reserve(kMusicTotalSamples);
    r.reserve(kMusicTotalSamples);
    l.insert(l.end(), intro.L.begin(), intro.L.end());
    r.insert(r.end(), intro.R.begin(), intro.R.end());
    l.insert(l.end(), body.L.begin(), body.L.end());
    r.insert(r.end(), body.R.begin(), body.R.end());
    // A gentle limiter, then a fixed headroom below full scale.
    float peak = 1e-6f;
    for (size_t i = 0; i < l.size(); ++i) {
        // The curve works on one sample at a time and keeps no state, so it leaves the seam
        // between the body's end and its start intact.
        l[i] = std::tanh(l[i] * 1.1f);
        r[i] = std::tanh(r[i] * 1.1f);
        peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    }
    // One gain serves both channels and both parts, which keeps the stereo balance and the step
    // from intro to body. The loudest sample lands near 29163, so the values fit a short; the tiny
    // starting peak avoids a division by zero on silence.
    const float gain = 0.89f / peak * 32767.0f;
    std::vector<short> sl(l.size()), sr(r.size());
    for (size_t i = 0; i < l.size(); ++i) {
        sl[i] = static_cast<short>(std::lround(l[i] * gain));
        sr[i] = static_cast<short>(std::lround(r[i] * gain));
    }
    Encode(sl, sr, musicDir + "/musik.mp3");
}
