/*
 * What gaugehost test makes of its runs: the results file between a host process and the parent,
 * the summary, and the JUnit XML and JSON reports. Texts reach the reports whatever bytes they
 * hold: control bytes and bytes that are not UTF-8 are written in forms every reader takes.
 */
#include "test_run.h"
#include "numbers.h"
#include "text.h"

#include <climits>
#include <cstdio>
#include <sstream>

namespace gaugehost {

namespace {

// Turns scenario runs into text and reads part of that text back. A host process's results file is
// results_start, then one record a line, then end_record; read_results parses it into a RunTally
// and messages and tells whether it was whole, broken off or unusable. The summary, the JUnit XML,
// the JSON and the exit status are each built from the same vector of ScenarioResult, with their
// counts from totals, so they agree with one another. Every text passes through hex, xml or json
// on its way into a file format. The functions keep no state between calls and return their text
// instead of writing it.
const char hex_digits[] = "0123456789ABCDEF";

/* The results file carries every text as hex, so that no byte of it can break a line. */
std::string hex(const std::string& text)
{
    // The leading x keeps an empty text a word of its own, so that reading a record with >> still
    // finds every field: "" becomes "x" and "AB" becomes "x4142".
    std::string out = "x";
    for (char c : text) {
        // Without the cast a byte from 0x80 up could be a negative char, and the shift would index
        // before the table.
        out += hex_digits[static_cast<unsigned char>(c) >> 4];
        out += hex_digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Undoes hex. When it returns false, text may hold the bytes decoded before the bad digit, so it
// is of use only after true.
bool unhex(const std::string& word, std::string& text)
{
    // An x followed by pairs of digits has an odd size: "x" is 1, "x4142" is 5. An even size means
    // that a digit lacks its partner.
    if (word.empty() || word[0] != 'x' || word.size() % 2 == 0)
        return false;
    // Takes capitals only, as hex writes them; a lower-case digit gives -1 and the whole word is
    // refused.
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    text.clear();
    for (size_t i = 1; i < word.size(); i += 2) {
        const int high = digit(word[i]), low = digit(word[i + 1]);
        if (high < 0 || low < 0)
            return false;
        text += char(high * 16 + low);
    }
    return true;
}

/*
 * A text for XML, in an attribute or between tags: the five markup characters as entities, tab,
 * line feed and carriage return as character references (kept so in attributes too), well-formed
 * UTF-8 as it is but for U+FFFE and U+FFFF; every other byte, which XML 1.0 cannot hold even as a
 * reference, as \xHH, the form gaugehost's messages use.
 */
std::string xml(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = hosttext::utf8_length(text, i);
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8: well formed, but not characters
        // XML allows. The test of the length comes first, so the two bytes after this one are
        // there to read.
        const bool noncharacter = length == 3 && byte == 0xEF &&
                                  static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                  static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // Escapes one byte and moves on by one, so that a broken sequence is looked at again
            // from its next byte: the bytes C3 41 come out as \xC3 and then a plain A. The
            // continue is for the loop and skips the step after the switch.
            if (length == 0 || noncharacter || byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                out += hex_digits[byte >> 4];
                out += hex_digits[byte & 0xF];
                i += 1;
                continue;
            }
            out.append(text, i, length);
            i += length;
            continue;
        }
        i += 1;
    }
    return out;
}

void json_escape(std::string& out, unsigned code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", code);
    out += escape;
}

/*
 * A JSON string. A path or a message: well-formed UTF-8 as it is, any other byte as the character
 * of its value (U+0080 to U+00FF). A gauge's text (`bytes`): every byte as the character of its
 * value, so that encoding the string as Latin-1 gives the bytes back.
 */
std::string json(const std::string& text, bool bytes = false)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = bytes ? (byte < 0x80 ? 1 : 0) : hosttext::utf8_length(text, i);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += char(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            json_escape(out, byte);
        } else {
            out.append(text, i, length);
            i += length;
            continue;
        }
        i += 1;
    }
    return out + "\"";
}

const char* outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::passed: return "passed";
    case Outcome::failed: return "failed";
    case Outcome::no_expectations: return "no expectations";
    case Outcome::refused: return "refused";
    case Outcome::crashed: return "crashed";
    }
    // Reached only by a value that is none of the enumerators; it also gives the function a return
    // on every path.
    return "crashed";
}

/* How a process that did not pass or fail ended, for the summary and the reports. */
std::string ending(const ScenarioResult& result)
{
    // The time limit comes before the status, since a process ended at the limit has a status too,
    // which would hide the reason. timed_out holds the limit in seconds, and 0 means it was not
    // reached.
    if (result.timed_out)
        return "ended at the time limit of " + std::to_string(result.timed_out) + " s";
    if (result.exited)
        return "exit status " + std::to_string(result.status);
    // Without an exit status the number is a signal or an exception code, told apart by size: 11
    // reads "signal 11", while 3221225477 reads "exception 0xC0000005".
    if (result.status > 255) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(result.status));
        return std::string("exception ") + code;
    }
    return "signal " + std::to_string(result.status);
}

/*
 * A process that exited with a status a run can end with (killed from outside, Wine says 0) but left
 * no whole results: not known to be a crash, so not called one.
 */
bool without_results(const ScenarioResult& result)
{
    return result.outcome == Outcome::crashed && result.exited && result.status < 2;
}

const char* outcome_label(const ScenarioResult& result)
{
    // Asked first, because a run ended at the limit may also carry exit status 0 or 1 and would
    // then be labelled as ended without its results.
    if (result.timed_out)
        return "timed out";
    return without_results(result) ? "ended without its results" : outcome_name(result.outcome);
}

/* "FILE:LINE: GAUGE: expected "TEXT", got "TEXT"", or a picture's line, as the run printed it. */
std::string failure_line(const ScenarioResult& result, const FailedExpectation& failure)
{
    // The qualifier selects the function declared in gaugehost itself, which takes the shown file
    // name, rather than this helper of the same name.
    return gaugehost::failure_line(panel::shown_name(result.file), failure);
}

/* "FILE:LINE: wrote "PICTURE" (why)", as the run printed it. */
std::string written_line(const ScenarioResult& result, const WrittenPicture& written)
{
    return panel::shown_name(result.file) + ":" + std::to_string(written.line) + ": wrote " +
           quote(written.file) + " (" + written.why + ")";
}

// Sums over all scenarios. counts is indexed by the enumerator's value, so it needs a place for
// each Outcome: a sixth one would write past its end.
struct Totals {
    int counts[5] = {};
    int passed = 0; /* expectations */
    int failed = 0;
    double seconds = 0;
    int of(Outcome outcome) const { return counts[int(outcome)]; }
};

Totals totals(const std::vector<ScenarioResult>& results)
{
    Totals sum;
    for (const ScenarioResult& result : results) {
        ++sum.counts[int(result.outcome)];
        sum.passed += result.tally.passed;
        sum.failed += result.tally.failed;
        // Adds up the run times of the processes, so it can differ from the time that passed for
        // the user if runs overlap.
        sum.seconds += result.seconds;
    }
    return sum;
}

// Three decimals, for the reports: 1.5 becomes "1.500".
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

// The first line of a results file. read_results compares it whole, number included, so a file
// that starts with another number is refused before any record is read.
std::string results_start()
{
    return "gaugehost-results 3\n";
}

// One expectation as a record; a null failure stands for one that held. The fields and their order
// must match what read_results expects for each kind of record.
std::string expectation_record(int line, const FailedExpectation* failure)
{
    if (!failure)
        return "pass " + std::to_string(line) + "\n";
    // A diff that is not empty is what marks a picture's failure, here and in both reports. Its
    // record carries the diff and leaves out the gauge.
    if (!failure->diff.empty())
        return "picture " + std::to_string(line) + " " + hex(failure->expected) + " " + hex(failure->got) +
               " " + hex(failure->diff) + "\n";
    return "failure " + std::to_string(line) + " " + hex(failure->gauge) + " " + hex(failure->expected) +
           " " + hex(failure->got) + "\n";
}

std::string written_record(const WrittenPicture& written)
{
    return "wrote " + std::to_string(written.line) + " " + hex(written.file) + " " + hex(written.why) + "\n";
}

std::string message_record(const std::string& message)
{
    return "message " + hex(message) + "\n";
}

// Closes the file with the counts of what went before. The reader compares them with the records
// it saw, so a lost line shows.
std::string end_record(const RunTally& tally)
{
    return "end " + std::to_string(tally.passed) + " " + std::to_string(tally.failed) + "\n";
}

// Writes a whole results file in one go from a finished tally. The records come grouped by kind,
// not in the order of the run. tally.failed must equal the number of entries in tally.failures, or
// read_results refuses the text at its end record.
std::string results_text(const RunTally& tally, const std::string& messages)
{
    std::string out = results_start();
    // The tally only counts the expectations that held, so their line numbers are unknown here and
    // written as 0, which the reader accepts.
    for (int i = 0; i < tally.passed; ++i)
        out += expectation_record(0, nullptr);
    for (const FailedExpectation& failure : tally.failures)
        out += expectation_record(failure.line, &failure);
    for (const WrittenPicture& written : tally.written)
        out += written_record(written);
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);)
        out += message_record(line);
    return out + end_record(tally);
}

namespace {

/* The next word of a record as a count or a line number: digits alone, as the records are written. */
bool count(std::istringstream& words, int& out)
{
    std::string word;
    return words >> word && hosttext::read_whole(word, 0, INT_MAX, out) == hosttext::Read::ok;
}

} // namespace

// Rebuilds the tally record by record. It is whole when a matching end record closes the text,
// partial when the text stops before one, and none when the first line or any finished record is
// wrong. After none, the tally and messages may still hold the records read before the bad one.
Results read_results(const std::string& text, RunTally& tally, std::vector<std::string>& messages)
{
    tally = RunTally();
    messages.clear();
    const std::string start = results_start();
    if (text.compare(0, start.size(), start) != 0)
        return Results::none;
    /* A last line without its line feed is a record the process did not finish writing: left out. */
    for (size_t at = start.size(), end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::istringstream words(text.substr(at, end - at));
        std::string kind, first, second, third, rest;
        int passed = 0, failed = 0;
        FailedExpectation failure;
        words >> kind;
        // Each branch reads its own fields and then requires that no further word follows, so
        // "pass 12 x" is garbled. A record that fails its branch cannot match a later one, as each
        // asks for another kind, and ends in the last else.
        if (kind == "pass" && count(words, failure.line) && !(words >> rest)) {
            ++tally.passed;
        } else if (kind == "failure" && count(words, failure.line) && words >> first >> second >> third &&
                   !(words >> rest) && unhex(first, failure.gauge) && unhex(second, failure.expected) &&
                   unhex(third, failure.got)) {
            ++tally.failed;
            // The pass and failure counts are made up from the records themselves, so that a
            // partial file still gives the right numbers for what it holds.
            tally.failures.push_back(std::move(failure));
        } else if (kind == "picture" && count(words, failure.line) && words >> first >> second >> third &&
                   !(words >> rest) && unhex(first, failure.expected) && unhex(second, failure.got) &&
                   unhex(third, failure.diff) && !failure.diff.empty()) {
            ++tally.failed;
            tally.failures.push_back(std::move(failure));
        } else if (WrittenPicture written; kind == "wrote" && count(words, written.line) &&
                                           words >> first >> second && !(words >> rest) &&
                                           unhex(first, written.file) && unhex(second, written.why)) {
            tally.written.push_back(std::move(written));
        } else if (kind == "message" && words >> first && !(words >> rest) && unhex(first, second)) {
            // first is the field as hex and second the text decoded from it.
            messages.push_back(std::move(second));
        } else if (kind == "end" && count(words, passed) && count(words, failed) && !(words >> rest) &&
                   passed == tally.passed && failed == tally.failed && end + 1 == text.size()) {
            return Results::whole;
        } else {
            /* A garbled line, or an end that does not match the records or is not the last. */
            return Results::none;
        }
    }
    // The text ran out before an end record, as when the process died during its run. What was
    // read up to there stands.
    return Results::partial;
}

// The gravest outcome decides, whatever the number of others: one crashed and nine passed give 3.
// An empty list gives 0.
int test_status(const std::vector<ScenarioResult>& results)
{
    const Totals sum = totals(results);
    if (sum.of(Outcome::crashed))
        return 3;
    if (sum.of(Outcome::refused))
        return 2;
    return sum.of(Outcome::failed) || sum.of(Outcome::no_expectations) ? 1 : 0;
}

std::string summary_text(const std::vector<ScenarioResult>& results)
{
    std::string out;
    for (const ScenarioResult& result : results) {
        const RunTally& tally = result.tally;
        // The expectations that were reported, which for a crashed run may be fewer than the
        // scenario has.
        const int all = tally.passed + tally.failed;
        out += panel::shown_name(result.file) + ": " + outcome_label(result);
        switch (result.outcome) {
        case Outcome::passed:
            out += " (" + std::to_string(all) + (all == 1 ? " expectation)" : " expectations)");
            break;
        case Outcome::failed:
            out += " (" + std::to_string(tally.failed) + " of " + std::to_string(all) + " expectations)";
            break;
        case Outcome::no_expectations: out += " (it has no expect line)"; break;
        case Outcome::refused: break;
        case Outcome::crashed:
            // The counts appear only if some expectation was reported before the end, as in
            // "crashed (signal 11; before it 3 passed, 1 failed)"; otherwise the ending stands
            // alone.
            out += " (" + ending(result) +
                   (all ? "; before it " + std::to_string(tally.passed) + " passed, " +
                              std::to_string(tally.failed) + " failed"
                        : "") +
                   ")";
            break;
        }
        out += "\n";
        for (const FailedExpectation& failure : tally.failures)
            out += "  " + failure_line(result, failure) + "\n";
        for (const WrittenPicture& written : tally.written)
            out += "  " + written_line(result, written) + "\n";
        for (const std::string& message : result.messages)
            out += "  " + message + "\n";
    }
    const Totals sum = totals(results);
    out += std::to_string(results.size()) + (results.size() == 1 ? " scenario: " : " scenarios: ") +
           std::to_string(sum.of(Outcome::passed)) + " passed, " + std::to_string(sum.of(Outcome::failed)) +
           " failed, " + std::to_string(sum.of(Outcome::no_expectations)) + " without expectations, " +
           std::to_string(sum.of(Outcome::refused)) + " refused, " +
           std::to_string(sum.of(Outcome::crashed)) + " crashed\n";
    return out;
}

std::string junit_report(const std::vector<ScenarioResult>& results)
{
    const Totals sum = totals(results);
    // The attributes count scenarios, not expectations: a failed scenario with three failed
    // expectations adds 1 to failures but has three failure elements. Refused and crashed ones are
    // the errors. There is a single suite, so it and the outer element share the same counts.
    const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(sum.of(Outcome::failed)) + "\" errors=\"" +
                               std::to_string(sum.of(Outcome::refused) + sum.of(Outcome::crashed)) +
                               "\" skipped=\"" + std::to_string(sum.of(Outcome::no_expectations)) +
                               "\" time=\"" + seconds(sum.seconds) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"gaugehost test\"" + counts + ">\n";
    out += "  <testsuite name=\"gaugehost test\"" + counts + ">\n";
    for (const ScenarioResult& result : results) {
        const RunTally& tally = result.tally;
        out += "    <testcase name=\"" + xml(result.file) + "\" classname=\"gaugehost\" file=\"" +
               xml(result.file) + "\" assertions=\"" + std::to_string(tally.passed + tally.failed) +
               "\" time=\"" + seconds(result.seconds) + "\">\n";
        for (const FailedExpectation& failure : tally.failures) {
            const bool picture = !failure.diff.empty();
            out += std::string("      <failure type=\"") + (picture ? "expect-picture" : "expect") +
                   "\" file=\"" + xml(result.file) + "\" line=\"" + std::to_string(failure.line) +
                   "\" message=\"" + xml(failure_line(result, failure)) + "\">" +
                   xml(picture ? "picture " + failure.expected + "\n" + failure.got + "\ndiff " + failure.diff
                               : "gauge " + failure.gauge + "\nexpected " + quote(failure.expected) +
                                     "\ngot " + quote(failure.got)) +
                   "</failure>\n";
        }
        // Follows any failure elements, so a run that crashed after a failed expectation shows
        // both.
        if (result.outcome == Outcome::refused || result.outcome == Outcome::crashed) {
            std::string messages;
            for (const std::string& message : result.messages)
                messages += message + "\n";
            // A run that exited with 0 or 1 but left no whole results has the type "crashed" too;
            // only its message tells it apart, as "ended without its results (exit status 0)".
            const std::string what = result.outcome == Outcome::refused ? "refused"
                                     : result.timed_out                 ? "timed out"
                                                                        : "crashed";
            // The attribute takes only the first message, if there is one, and the element's text
            // takes them all.
            out += "      <error type=\"" + what + "\" message=\"" +
                   xml(outcome_label(result) + std::string(" (") + ending(result) + ")" +
                       (result.messages.empty() ? "" : ": " + result.messages.front())) +
                   "\">" + xml(messages) + "</error>\n";
        }
        if (result.outcome == Outcome::no_expectations)
            out += "      <skipped message=\"no expectations\"/>\n";
        if (!result.output.empty())
            out += "      <system-out>" + xml(result.output) + "</system-out>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

std::string json_report(const std::vector<ScenarioResult>& results)
{
    const Totals sum = totals(results);
    std::string out =
        "{\n  \"format\": \"gaugehost test 1\",\n  \"status\": " + std::to_string(test_status(results)) +
        ",\n  \"totals\": {\"scenarios\": " + std::to_string(results.size());
    const Outcome outcomes[] = { Outcome::passed, Outcome::failed, Outcome::no_expectations, Outcome::refused,
                                 Outcome::crashed };
    // These stand in the same order as outcomes above and as the enumerators of Outcome, since the
    // scenarios below index them by the enumerator's value. Reordering one alone would give wrong
    // names.
    const char* keys[] = { "passed", "failed", "no_expectations", "refused", "crashed" };
    for (size_t i = 0; i < 5; ++i)
        out += ", \"" + std::string(keys[i]) + "\": " + std::to_string(sum.of(outcomes[i]));
    out += ", \"expectations_passed\": " + std::to_string(sum.passed) +
           ", \"expectations_failed\": " + std::to_string(sum.failed) +
           ", \"seconds\": " + seconds(sum.seconds) + "},\n  \"scenarios\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const ScenarioResult& result = results[i];
        const RunTally& tally = result.tally;
        // The comma goes before each entry but the first, because JSON allows none after the last.
        // The lists inside a scenario do the same.
        out += std::string(i ? "," : "") + "\n    {\"file\": " + json(result.file) + ", \"outcome\": \"" +
               keys[int(result.outcome)] +
               "\", \"exit_status\": " + (result.exited ? std::to_string(result.status) : "null") +
               ", \"ended_by\": " + (result.exited ? "null" : json(ending(result))) +
               ", \"seconds\": " + seconds(result.seconds) +
               ",\n     \"passed\": " + std::to_string(tally.passed) +
               ", \"failed\": " + std::to_string(tally.failed) + ", \"failures\": [";
        for (size_t f = 0; f < tally.failures.size(); ++f) {
            const FailedExpectation& failure = tally.failures[f];
            out += std::string(f ? ", " : "") + "{\"line\": " + std::to_string(failure.line);
            // The two kinds of failure have different keys, so a reader can tell them apart by
            // whether "picture" or "gauge" is there.
            if (!failure.diff.empty())
                out += ", \"picture\": " + json(failure.expected) + ", \"differs\": " + json(failure.got) +
                       ", \"diff\": " + json(failure.diff) + "}";
            else
                out += ", \"gauge\": " + json(failure.gauge) +
                       ", \"expected\": " + json(failure.expected, true) +
                       ", \"got\": " + json(failure.got, true) + "}";
        }
        out += "],\n     \"pictures_written\": [";
        for (size_t w = 0; w < tally.written.size(); ++w)
            out += std::string(w ? ", " : "") + "{\"line\": " + std::to_string(tally.written[w].line) +
                   ", \"picture\": " + json(tally.written[w].file) +
                   ", \"why\": " + json(tally.written[w].why) + "}";
        out += "],\n     \"messages\": [";
        for (size_t m = 0; m < result.messages.size(); ++m)
            out += std::string(m ? ", " : "") + json(result.messages[m]);
        out += "], \"output\": " + json(result.output) + "}";
    }
    out += "\n  ]\n}\n";
    return out;
}

} // namespace gaugehost
