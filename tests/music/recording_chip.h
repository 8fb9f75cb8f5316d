// An OPL chip for tests: records every register write with the frame at which it was made,
// and renders silence, or whatever an inner chip renders when it is given one.
#pragma once

#include <adplug/opl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace korveld::testing_support {

class RecordingChip final : public Copl {
  public:
    struct Write {
        int64_t frame; // frames rendered before the write
        int reg;
        int val;
    };

    explicit RecordingChip(std::unique_ptr<Copl> inner = nullptr) : inner_(std::move(inner)) {}

    void write(int reg, int val) override
    {
        writes.push_back({frames, reg, val});
        if (inner_) {
            inner_->write(reg, val);
        }
    }
    void init() override
    {
        ++inits;
        if (inner_) {
            inner_->init();
        }
    }
    void update(short* buf, int samples) override
    {
        frames += samples;
        ++updates;
        if (inner_) {
            inner_->update(buf, samples);
        } else {
            std::fill(buf, buf + 2 * samples, short{0});
        }
    }

    // Key-ons on channel 0 in order: (frame, block/F-number of the note as 0xB0:0xA0).
    struct KeyOn {
        int64_t frame;
        int note;
    };
    std::vector<KeyOn> KeyOns() const
    {
        std::vector<KeyOn> out;
        int low = 0;
        for (const Write& w : writes) {
            if (w.reg == 0xA0) {
                low = w.val;
            } else if (w.reg == 0xB0 && (w.val & 0x20) != 0) {
                out.push_back({w.frame, (w.val & 0x1F) << 8 | low});
            }
        }
        return out;
    }

    std::vector<Write> writes;
    int64_t frames = 0;
    int inits = 0;
    int updates = 0;

  private:
    std::unique_ptr<Copl> inner_;
};

} // namespace korveld::testing_support
