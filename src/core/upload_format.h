// What a take is sent to the speech-to-text service as. The service tells the format by the file name's
// extension, not by its content: Ogg/Opus must be called ".ogg" (".opus" is refused), so the name, the
// content type and the encoder are chosen together from one value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class UploadFormat { ogg, flac, wav };

// The setting's value: "ogg" | "flac" | "wav" (surrounding blanks ignored, any case); nullopt otherwise.
std::optional<UploadFormat> upload_format_named(std::string_view value);

// "ogg", "flac", "wav": what the setting holds, and what upload_format_named() reads back.
std::string upload_format_name(UploadFormat format);

// "temp_recording.ogg", "temp_recording.flac", "temp_recording.wav".
std::string upload_file_name(UploadFormat format);

// "audio/ogg", "audio/flac", "audio/wav".
std::string upload_content_type(UploadFormat format);

}  // namespace corvane
