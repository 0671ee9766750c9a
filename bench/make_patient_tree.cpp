// make_patient_tree OUT_DIR PATIENTS [SEED]
//
// Writes a synthetic patient tree for benchmarking rebuild_kzpatient_vxb:
// one folder per patient with an ActiveProcedure.vxp, plus one nested visit
// folder with its own ActiveProcedure.vxp, so N patients give 2N procedure
// folders. Output depends only on the arguments: the generator draws from
// std::mt19937 through its own helpers, because the std:: distributions and
// std::shuffle are allowed to differ between standard libraries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Rng::pick indexes these arrays, so the order of the entries is part of the output: reordering or
// adding a name changes every tree made from a given seed.
constexpr std::array<std::string_view, 16> kFirstNames{
    "James", "Mary", "Robert", "Patricia", "John", "Jennifer", "Michael", "Linda",
    "David", "Elizabeth", "William", "Barbara", "Richard", "Susan", "Joseph", "Karen"};
constexpr std::array<std::string_view, 16> kLastNames{
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis",
    "Rodriguez", "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas"};
constexpr std::array<std::string_view, 6> kPhysicians{
    "Dr. A. Patel", "Dr. M. Chen", "Dr. S. O'Brien", "Dr. L. Novak", "Dr. R. Haddad", "Dr. K. Tanaka"};
constexpr std::array<std::string_view, 5> kIndications{
    "Palpitations", "Syncope", "Dizziness", "Chest pain, atypical", "Follow-up after ablation"};
constexpr std::array<std::string_view, 6> kNoteLines{
    "Patient instructed on electrode placement.",
    "Diary returned with recorder.",
    "Skin prep repeated on day 2 due to lead-off events.",
    "No events reported by patient.",
    "Recorder returned by mail; minor case damage.",
    "Please compare with previous study."};

// One Rng is passed through the whole run, so each draw shifts all later ones. Adding, removing or
// reordering a call changes every file after it, not only the one it belongs to.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}

    // Uniform in [0, n); the modulo bias is irrelevant for test data.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    // Both ends are included. For example, range(1, 12) gives span 12, below(12) yields 0..11, and
    // the result is 1..12. Callers pass lo <= hi.
    int range(int lo, int hi) {
        const int span = hi - lo + 1;
        return lo + static_cast<int>(below(static_cast<std::size_t>(span)));
    }
    // True with a chance of about 1 in n. For example, one_in(3) is true about a third of the
    // time.
    bool one_in(std::size_t n) { return below(n) == 0; }

    template <typename T, std::size_t N>
    T pick(const std::array<T, N>& items) { return items[below(N)]; }

    template <typename T>
    void shuffle(std::vector<T>& v) {
        // Walks from the back and swaps each slot with one at or before it, and an element may
        // swap with itself. Three elements draw below(3) then below(2); a vector of zero or one
        // element draws nothing.
        for (std::size_t i = v.size(); i > 1; --i) {
            std::swap(v[i - 1], v[below(i)]);
        }
    }

private:
    std::mt19937 engine_;
};

// printf-style formatting of a few ints; every value here is short.
template <typename... Ints>
std::string format(const char* fmt, Ints... values) {
    std::array<char, 64> buf{};
    // Every value is passed as int to match the %d conversions. Output longer than 63 characters
    // is cut short by snprintf.
    const int written = std::snprintf(buf.data(), buf.size(), fmt, static_cast<int>(values)...);
    return written > 0 ? std::string(buf.data()) : std::string();
}

// Every draw gets its own statement: the order in which function arguments
// are evaluated is unspecified, and compilers do differ on it.

std::string date(Rng& rng, int first_year, int last_year) {
    // Days stop at 28, so any month and day make a real date without checking month lengths.
    const int month = rng.range(1, 12);
    const int day = rng.range(1, 28);
    const int year = rng.range(first_year, last_year);
    return format("%02d/%02d/%04d", month, day, year);
}

std::string timestamp(Rng& rng) {
    // Draws the year first, unlike date. The order of the draws is part of the output.
    const int year = rng.range(2019, 2024);
    const int month = rng.range(1, 12);
    const int day = rng.range(1, 28);
    const int hour = rng.range(0, 23);
    const int minute = rng.range(0, 59);
    const int second = rng.range(0, 59);
    return format("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

std::string person_name(Rng& rng, std::string_view separator) {
    // Draws the last name before the first. Folder names use "_" as the separator and PatientName
    // uses ", ".
    std::string name(rng.pick(kLastNames));
    return name.append(separator).append(rng.pick(kFirstNames));
}

// Mostly the plain numbered layout, with some folders named the way people
// name them by hand. The index keeps names unique.
std::string patient_folder(Rng& rng, int index) {
    // Out of ten values, 0, 1 and 2 each pick a hand-made style. The other seven give the numbered
    // layout, so index 42 usually becomes "PT000042".
    switch (rng.below(10)) {
    case 0:
        return person_name(rng, "_") + format("_%06d", index);
    case 1:
        // This call has only one draw among its arguments, so the order in which they are
        // evaluated cannot change the output.
        return format("KZ-%04d-%05d", rng.range(2019, 2024), index);
    case 2:
        return format("Patient %d", index);
    default:
        return format("PT%06d", index);
    }
}

// The serial is kept apart from keys because it is written twice, as SerialNo under [Recorder] and
// as CurrentRecorderSerialNo under [Procedure]. It can also be dropped from keys.
struct Procedure {
    std::vector<std::pair<std::string, std::string>> keys; // [Procedure] key/value pairs
    std::string recorder_serial;
};

Procedure make_procedure(Rng& rng, const std::string& patient_id, const std::string& name,
                         const std::string& dob, const std::string& phone) {
    Procedure p;
    const int serial_year = rng.range(10, 24);
    const int serial_number = rng.range(0, 999999);
    p.recorder_serial = format("SN%02d%06d", serial_year, serial_number);
    // One index drives both PhysicianID and PhysicianName so that they match. Index 0 gives
    // "PHY100" with the first physician.
    const std::size_t physician = rng.below(kPhysicians.size());
    auto add = [&p](std::string_view key, std::string value) { p.keys.emplace_back(key, std::move(value)); };
    // Gives "0" about one time in three and "1" otherwise.
    auto flag = [&rng] { return std::string(rng.one_in(3) ? "0" : "1"); };
    add("PatientName", name);
    add("RecorderID", format("R%05d", rng.range(1, 99999)));
    add("PatientDOB", dob);
    add("PatientPhone", phone);
    add("PhysicianID", format("PHY%03d", static_cast<int>(physician) + 100));
    add("PhysicianName", std::string(kPhysicians[physician]));
    add("PatientEnrolled", date(rng, 2019, 2024));
    add("EndOfProcedureDate", timestamp(rng));
    add("Edited", flag());
    add("Reported", flag());
    add("Verified", flag());
    add("CurrentRecorderSerialNo", p.recorder_serial);
    add("PatientID", patient_id);
    // The 13 keys are added in a fixed order and then shuffled, so their order in the file differs
    // from one file to the next.
    rng.shuffle(p.keys);
    return p;
}

// Returns true if the file was written with keys missing.
bool write_procedure_file(const fs::path& path, Rng& rng, const std::string& patient_id,
                          const std::string& name, const std::string& dob, const std::string& phone) {
    Procedure proc = make_procedure(rng, patient_id, name, dob, phone);
    // About one file in twenty loses one or two keys. The second erase draws from the shortened
    // vector, so two different keys go.
    const bool missing = rng.one_in(20);
    if (missing) {
        const std::size_t drop = 1 + rng.below(2);
        for (std::size_t i = 0; i < drop; ++i) {
            proc.keys.erase(proc.keys.begin() + static_cast<std::ptrdiff_t>(rng.below(proc.keys.size())));
        }
    }
    // About one file in eight ends its lines with LF and the rest with CRLF. Every line in a file,
    // blank and comment lines included, uses the same ending.
    const std::string_view eol = rng.one_in(8) ? "\n" : "\r\n";

    std::string out;
    out.reserve(2048);
    // The whole file is built in memory and written in a single call at the end.
    auto line = [&](std::string_view text) { out.append(text).append(eol); };
    auto kv = [&](std::string_view key, std::string_view value) {
        out.append(key).append("=").append(value).append(eol);
    };

    line("; Procedure description file");
    line("; Edit with care: values are read by the indexing tools.");
    line("");
    line("[General]");
    kv("FileVersion", "3.2");
    kv("Created", timestamp(rng));
    kv("Site", format("Clinic %02d", rng.range(1, 40)));
    kv("Department", rng.one_in(2) ? "Cardiology" : "Internal Medicine");
    kv("Language", "en-US");
    line("");

    // The recorder section sometimes comes before [Procedure], as it does in
    // files written by older recorder software.
    auto recorder = [&] {
        line("[Recorder]");
        line("; Hardware state at hook-up");
        kv("SerialNo", proc.recorder_serial);
        const int major = rng.range(1, 4);
        const int minor = rng.range(0, 9);
        const int build = rng.range(0, 30);
        kv("Firmware", format("%d.%d.%d", major, minor, build));
        kv("Channels", rng.one_in(2) ? "3" : "12");
        kv("SampleRate", rng.one_in(3) ? "1000" : "250");
        kv("BatteryAtStart", format("%d", rng.range(60, 100)));
        kv("LeadOffEvents", format("%d", rng.range(0, 12)));
        line("");
    };
    // Whether the recorder lambda runs before or after [Procedure] also moves its draws in the
    // sequence, so later values differ between the two layouts.
    const bool recorder_first = rng.one_in(4);
    if (recorder_first) {
        recorder();
    }

    line("[Procedure]");
    line("; Patient and study identification");
    // Keys are written in the shuffled order, possibly with one or two missing.
    for (const auto& [key, value] : proc.keys) {
        kv(key, value);
    }
    kv("ProcedureType", rng.one_in(3) ? "Event" : "Holter");
    kv("DurationHours", rng.one_in(2) ? "24" : "48");
    kv("Indication", rng.pick(kIndications));
    line("");

    if (!recorder_first) {
        recorder();
    }

    line("[Analysis]");
    kv("BeatsTotal", format("%d", rng.range(80000, 220000)));
    kv("HRMin", format("%d", rng.range(38, 60)));
    kv("HRMax", format("%d", rng.range(110, 180)));
    kv("Pauses", format("%d", rng.range(0, 5)));
    line("");

    line("[Notes]");
    line("; Free text, one entry per line");
    // Writes 2 to 9 numbered entries, Line1 through LineN.
    const int notes = rng.range(2, 9);
    for (int i = 0; i < notes; ++i) {
        kv(format("Line%d", i + 1), rng.pick(kNoteLines));
    }

    // Binary mode writes "\r\n" and "\n" exactly as built. A failed open or write leaves the
    // stream bad, which the check below turns into an exception.
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return missing;
}

} // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2. Any exception below exits with 1.
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: make_patient_tree OUT_DIR PATIENTS [SEED]\n";
        return 2;
    }
    try {
        const fs::path root = argv[1];
        // std::stoi and std::stoul throw on text that is not a number, and the catch below reports
        // it. Without SEED the seed is 1.
        const int patients = std::stoi(argv[2]);
        const auto seed = argc == 4 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 1U;
        if (patients < 0) {
            throw std::invalid_argument("PATIENTS must be >= 0");
        }

        Rng rng(seed);
        int files = 0;
        int with_missing = 0;
        for (int i = 1; i <= patients; ++i) {
            // Eight digits, so i = 1 gives "10000001".
            const std::string patient_id = format("%08d", 10000000 + i);
            // The name, birth date and phone are drawn once per patient, so both of the patient's
            // procedure files carry the same identity.
            const std::string name = person_name(rng, ", ");
            const std::string dob = date(rng, 1930, 2005);
            const int area = rng.range(201, 989);
            const int exchange = rng.range(200, 999);
            const int line = rng.range(0, 9999);
            const std::string phone = format("(%03d) %03d-%04d", area, exchange, line);

            const fs::path patient_dir = root / patient_folder(rng, i);
            // The visit folder is Visit2 to Visit5. create_directories also makes OUT_DIR and the
            // patient folder, and accepts folders that already exist.
            const fs::path visit_dir = patient_dir / format("Visit%d", rng.range(2, 5));
            fs::create_directories(visit_dir);
            // The patient folder's file is written first and then the visit's, and the draws
            // follow that order.
            for (const fs::path& dir : {patient_dir, visit_dir}) {
                with_missing += write_procedure_file(dir / "ActiveProcedure.vxp", rng, patient_id, name, dob, phone) ? 1 : 0;
                ++files;
            }
        }
        // files is always twice the patient count.
        std::cout << "procedure files: " << files << "\nfiles with missing keys: " << with_missing << '\n';
    } catch (const std::exception& e) {
        std::cerr << "make_patient_tree: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
