// Audio track files decoded to CD audio: libsndfile (WAV, FLAC, MP3) through its virtual I/O
// over the platform's file streams, stb_vorbis (Ogg) over the whole file in memory, and a
// linear resampler to 44100 Hz.
#include <sndfile.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drives/cdrom_image.h"
#include "platform/file_stream.h"

#define STB_VORBIS_HEADER_ONLY
#include "stb_vorbis.h"

// One opened track and a sliding window of its decoded sound. Kind 3 fills fileImage and vorbis,
// the other kinds fileStream and sndfile; CDAudio_Close copes with whichever of them are still
// null.
struct CDAudioStream {
    int kind = 0;  // 0 WAV, 1 MP3, 2 FLAC (all through libsndfile), 3 Ogg Vorbis
    RFILE* fileStream = nullptr;
    int64_t fileSize = 0;
    // stb_vorbis decodes straight out of this memory, so it has to stay allocated until the
    // decoder is closed.
    void* fileImage = nullptr;
    SNDFILE* sndfile = nullptr;
    stb_vorbis* vorbis = nullptr;
    unsigned channels = 0;
    unsigned sampleRate = 0;
    uint64_t totalFrames = 0;
    // The source frame the decoder delivers next, counted at the file's own rate. CDAudio_Read
    // compares it with the wanted frame to spare a seek.
    uint64_t decoderFrame = 0;
    std::vector<int16_t> decoded;  // stereo frames
    // Source frame held at decoded[0]; the window ends before decodedStart + decoded.size() / 2.
    uint64_t decodedStart = 0;
    std::vector<int16_t> scratch;
};

namespace {

constexpr uint64_t kRate = 44100;

sf_count_t VioLength(void* user) { return static_cast<CDAudioStream*>(user)->fileSize; }
// libsndfile wants the new position back, so a successful seek is followed by a tell instead of
// passing on the seek's own result.
sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
    RFILE* f = static_cast<CDAudioStream*>(user)->fileStream;
    int64_t r = filestream_seek(f, offset, whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2);
    return r < 0 ? -1 : filestream_tell(f);
}
sf_count_t VioRead(void* data, sf_count_t bytes, void* user) {
    int64_t r = filestream_read(static_cast<CDAudioStream*>(user)->fileStream, data, bytes);
    // An error comes back as zero bytes, which libsndfile takes as the end of the data.
    return r > 0 ? r : 0;
}
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VioTell(void* user) {
    int64_t r = filestream_tell(static_cast<CDAudioStream*>(user)->fileStream);
    return r < 0 ? -1 : r;
}

// How much of an Ogg file, from its start, is whole pages whose checksums hold. stb_vorbis reads
// damaged headers unsafely (past its buffers, or leaking), so it is given only that part.
size_t IntactOggLength(const uint8_t* d, size_t n) {
    // Built on the first call and kept. Entry i is the top byte i pushed through eight shift
    // steps, so entry 1 is the polynomial 0x04C11DB7 itself.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; b++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    size_t at = 0;
    // A page is stepped over only after its full length was checked, so at stays within n and n -
    // at cannot wrap. The fixed part of a page header is 27 bytes.
    while (n - at >= 27 && std::memcmp(d + at, "OggS", 4) == 0 && d[at + 4] == 0) {
        const size_t segments = d[at + 26];
        if (n - at < 27 + segments) break;
        size_t length = 27 + segments;
        // Segment sizes 255 and 10 give a page of 27 + 2 + 265 = 294 bytes.
        for (size_t i = 0; i < segments; i++) length += d[at + 27 + i];
        if (n - at < length) break;
        const uint32_t stored = static_cast<uint32_t>(d[at + 22]) | static_cast<uint32_t>(d[at + 23]) << 8 |
                                static_cast<uint32_t>(d[at + 24]) << 16 | static_cast<uint32_t>(d[at + 25]) << 24;
        uint32_t crc = 0;
        for (size_t i = 0; i < length; i++) {
            const uint8_t byte = (i >= 22 && i < 26) ? 0 : d[at + i];  // the checksum counts as zero
            crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
        }
        // The first bad page ends the count even if good ones follow: the result is one unbroken
        // run from the start.
        if (crc != stored) break;
        at += length;
    }
    return at;
}

bool SeekDecoder(CDAudioStream* s, uint64_t frame) {
    if (s->kind == 3) return stb_vorbis_seek(s->vorbis, static_cast<unsigned>(frame)) != 0;
    return sf_seek(s->sndfile, static_cast<sf_count_t>(frame), SEEK_SET) >= 0;
}

// Returns whole frames, perhaps fewer than asked, and 0 at the end or on an error. stb_vorbis
// takes its room in single samples, libsndfile in frames, hence the multiplication in one call
// alone.
uint64_t ReadDecoder(CDAudioStream* s, uint64_t want) {
    s->scratch.resize(static_cast<size_t>(want * s->channels));
    if (s->kind == 3) {
        int got = stb_vorbis_get_samples_short_interleaved(s->vorbis, static_cast<int>(s->channels), s->scratch.data(),
                                                           static_cast<int>(want * s->channels));
        return got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    sf_count_t got = sf_readf_short(s->sndfile, s->scratch.data(), static_cast<sf_count_t>(want));
    return got > 0 ? static_cast<uint64_t>(got) : 0;
}

}  // namespace

void CDAudio_Close(CDAudioStream* s) {
    if (!s) return;
    // The decoders go before the stream and the memory they read from.
    if (s->sndfile) sf_close(s->sndfile);
    if (s->vorbis) stb_vorbis_close(s->vorbis);
    if (s->fileStream) filestream_close(s->fileStream);
    free(s->fileImage);
    delete s;
}

CDAudioStream* CDAudio_Open(const char* path) {
    RFILE* probe = filestream_open(path, 1, 0);
    if (!probe) return nullptr;
    uint8_t magic[4] = {};
    filestream_read(probe, magic, 4);
    filestream_close(probe);
    auto* s = new CDAudioStream;
    if (memcmp(magic, "OggS", 4) == 0) {
        s->kind = 3;
        int64_t size = 0;
        // The upper limit keeps the size within the int that stb_vorbis takes.
        if (!filestream_read_file(path, &s->fileImage, &size) || !s->fileImage || size <= 0 || size > 0x7FFFFFFF) {
            CDAudio_Close(s);
            return nullptr;
        }
        const size_t intact = IntactOggLength(static_cast<const uint8_t*>(s->fileImage), static_cast<size_t>(size));
        int error = 0;
        if (intact)
            s->vorbis = stb_vorbis_open_memory(static_cast<const unsigned char*>(s->fileImage), static_cast<int>(intact),
                                               &error, nullptr);
        if (s->vorbis) {
            stb_vorbis_info info = stb_vorbis_get_info(s->vorbis);
            s->channels = static_cast<unsigned>(info.channels);
            s->sampleRate = info.sample_rate;
            s->totalFrames = stb_vorbis_stream_length_in_samples(s->vorbis);
        }
    } else {
        // Here the kind is a label: libsndfile finds the format by itself, and the read path only
        // asks whether it is 3.
        s->kind = memcmp(magic, "fLaC", 4) == 0 ? 2
                  : (memcmp(magic, "RIFF", 4) == 0 || memcmp(magic, "RIFX", 4) == 0 || memcmp(magic, "riff", 4) == 0 ||
                     memcmp(magic, "RF64", 4) == 0 || memcmp(magic, "FORM", 4) == 0)
                      ? 0
                      : 1;
        s->fileStream = filestream_open(path, 1, 0);
        if (s->fileStream) {
            s->fileSize = filestream_get_size(s->fileStream);
            SF_VIRTUAL_IO vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};
            SF_INFO info = {};
            // The open already calls the Vio functions with s, so fileStream and fileSize have to
            // be set before it.
            s->sndfile = sf_open_virtual(&vio, SFM_READ, &info, s);
            if (s->sndfile) {
                s->channels = info.channels > 0 ? static_cast<unsigned>(info.channels) : 0;
                s->sampleRate = info.samplerate > 0 ? static_cast<unsigned>(info.samplerate) : 0;
                s->totalFrames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
                // A rate or channel count no disc track has is a damaged header.
                if (s->sampleRate > 1000000 || s->channels > 64) s->channels = 0;
            }
        }
    }
    // A stream or decoder that did not open leaves these at zero and ends here. A zero rate would
    // also divide by zero in CDAudio_Frames.
    if (!s->channels || !s->sampleRate || !s->totalFrames) {
        CDAudio_Close(s);
        return nullptr;
    }
    return s;
}

uint64_t CDAudio_Frames(CDAudioStream* s) {
    if (!s) return 0;
    return s->totalFrames * kRate / s->sampleRate;
}

unsigned long CDAudio_Read(CDAudioStream* s, uint64_t frame, uint8_t* buffer, unsigned long count) {
    if (!s) return 0;
    const uint64_t total = CDAudio_Frames(s);
    if (frame >= total || count == 0) return 0;
    if (count > total - frame) count = static_cast<unsigned long>(total - frame);
    const uint64_t first = frame * s->sampleRate / kRate;
    const uint64_t last = (frame + count - 1) * s->sampleRate / kRate;
    uint64_t cached = s->decoded.size() / 2;
    bool seekOk = true;
    // Inside the window or exactly at its end decoding simply runs on, so a 44100 Hz file read in
    // sequence needs no seek. Elsewhere the window is dropped and restarted at first.
    if (first < s->decodedStart || first > s->decodedStart + cached) {
        s->decoded.clear();
        s->decodedStart = first;
        if (s->decoderFrame != first) {
            seekOk = SeekDecoder(s, first);
            if (seekOk) s->decoderFrame = first;
        }
    } else if (first > s->decodedStart) {
        s->decoded.erase(s->decoded.begin(), s->decoded.begin() + static_cast<ptrdiff_t>((first - s->decodedStart) * 2));
        s->decodedStart = first;
    }
    if (seekOk) {
        // Decodes up to last + 1, one frame past the last position, because an output sample is
        // blended with its right-hand neighbour.
        while (s->decodedStart + s->decoded.size() / 2 <= last + 1 && s->decoderFrame < s->totalFrames) {
            uint64_t want = last + 2 - (s->decodedStart + s->decoded.size() / 2);
            if (want > 4096) want = 4096;
            const uint64_t got = ReadDecoder(s, want);
            if (!got) break;
            for (uint64_t i = 0; i < got; ++i) {
                const int16_t* in = s->scratch.data() + i * s->channels;
                s->decoded.push_back(in[0]);
                // Mono goes to both sides; channels past the second are dropped.
                s->decoded.push_back(s->channels > 1 ? in[1] : in[0]);
            }
            s->decoderFrame += got;
        }
    }
    cached = s->decoded.size() / 2;
    if (!cached) return 0;
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (unsigned long j = 0; j < count; ++j) {
        const uint64_t p = (frame + j) * s->sampleRate;
        const uint64_t pos = p / kRate;
        // Decoding ended short of the announced length: the count so far is returned and
        // AudioFile::read fills the rest.
        if (pos < s->decodedStart || pos - s->decodedStart >= cached) return j;
        const uint64_t i = pos - s->decodedStart;
        const int64_t f = static_cast<int64_t>(p % kRate);
        // The last decoded frame has no neighbour and is blended with itself.
        const uint64_t k = i + 1 < cached ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const int64_t a = s->decoded[i * 2 + c], b = s->decoded[k * 2 + c];
            // At 22050 Hz output frame 101 gives p = 2227050, pos = 50 and f = 22050, half of
            // kRate, so the value is halfway between source frames 50 and 51. It lies between a
            // and b and so fits 16 bits.
            const int16_t v = static_cast<int16_t>(a + (b - a) * f / static_cast<int64_t>(kRate));
            memcpy(out + j * 2 + c, &v, 2);
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------------------

CDROM_Interface_Image::AudioFile::AudioFile(const char* filename, bool& error) {
    stream = CDROM_OpenableFile(filename) ? CDAudio_Open(filename) : nullptr;
    error = stream == nullptr;
}

CDROM_Interface_Image::AudioFile::~AudioFile() { CDAudio_Close(stream); }

// Offsets are bytes of 16-bit stereo, 4 to a frame: a sector of 2352 bytes is 588 frames.
bool CDROM_Interface_Image::AudioFile::read(uint8_t* buffer, int64_t seek, int64_t count) {
    if (seek < 0 || count < 0 || !stream) return false;
    const unsigned long frames = static_cast<unsigned long>(count / 4);
    const unsigned long got = CDAudio_Read(stream, static_cast<uint64_t>(seek / 4), buffer, frames);
    // The part past the track's end becomes silence, so a last sector that is only partly filled
    // still reads. The read fails when not one frame was left.
    if (static_cast<int64_t>(got) * 4 < count) memset(buffer + got * 4, 0, static_cast<size_t>(count - got * 4));
    return got > 0 || count < 4;
}

int64_t CDROM_Interface_Image::AudioFile::getLength() {
    if (!stream) return -1;
    const uint64_t bytes = CDAudio_Frames(stream) * 4;
    return bytes > 0x7FFFFFFF ? -1 : static_cast<int64_t>(bytes);
}
