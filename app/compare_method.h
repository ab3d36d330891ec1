#pragma once
// How a verify, and a download that leaves out what the panel holds already,
// find out whether the panel holds an image. Quick asks the panel for the
// 16-bit checksum of each piece of the data (the headers are read back byte
// for byte): a random change slips through about once in 65,536 changed
// pieces, and a change in the checksum's own shape always. Exact reads every
// byte back, which takes about as long as an upload.
namespace tarnwick {

enum class CompareMethod { Quick, Exact };

// "quick" or "exact", as the console's JSON and the production record say it.
constexpr const char* CompareMethodWord(CompareMethod method) {
    return method == CompareMethod::Exact ? "exact" : "quick";
}

}  // namespace tarnwick
