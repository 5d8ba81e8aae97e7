#pragma once
// The line report's summaries, kept in the production database beside the results as
// each result arrives, so that a report of a month reads rows in numbers of stations,
// sockets, hours, reasons and phase times, never of results:
//   report_hours    per station, socket and hour of the station's clock ("YYYY-MM-DDTHH",
//                   "" for a time that cannot be read): burns, successes, the latest burn's
//                   rate, burns at a lowered rate, first attempts and their successes, the
//                   earliest and latest burn (at_utc and local_time)
//   report_failures per station, hour, failure kind (its stored name, "" for a row stored
//                   before kinds) and reason as given: failures, latest at_utc
//   report_phases   per station, day of its clock, phase and value of the successful
//                   burns: how many; values of a second or more to three digits (at most
//                   0.5 % off), shorter ones to the millisecond
//   report_chips    per chip (WIFI_MAC1 that names one): its first attempt ever
// Triggers on results keep them, so every writer does (a station of an older version,
// the outbox's delivery). The same SQL serves SQLite and PostgreSQL.
#include <cstdint>
#include <string>
#include <vector>

namespace zn417 {

[[nodiscard]] std::vector<std::string> reportSummaryTableStatements();
// Fill the (empty) summaries from the results there are: once, when a database made
// before the summaries is opened, or for a scratch file of results added in bulk.
[[nodiscard]] std::vector<std::string> reportSummaryFillStatements();
// The summaries' rows emptied, before they are filled again.
[[nodiscard]] std::vector<std::string> reportSummaryClearStatements();

// The triggers that keep the summaries, named kSummaryTrigger (on results) and others.
[[nodiscard]] std::vector<std::string> sqliteSummaryTriggerStatements();
[[nodiscard]] std::vector<std::string> postgresSummaryTriggerStatements();
inline constexpr const char* kSummaryTrigger = "report_result_summed";
// What the summaries were kept by before failures had kinds (report_reasons, without the
// kind): dropped where the summaries are made again.
inline constexpr const char* kRetiredSummaryTrigger = "report_result_added";
[[nodiscard]] std::vector<std::string> sqliteRetiredSummaryStatements();
[[nodiscard]] std::vector<std::string> postgresRetiredSummaryStatements();

struct SummaryStatement {
    std::string sql;
    std::vector<std::string> parameters;  // $1, $2, ...
};

// The results of the stations' hours before `firstHour` (a wall clock), deleted: found
// by at_utc, selected by the station's own clock.
[[nodiscard]] SummaryStatement resultsPruneStatement(std::int64_t firstHour);
// Of a prune, after the results before `firstHour` (the wall clock of the first hour
// kept) went: the summaries of the hours and days before go; the day the hour lies in
// and the chips whose first attempt went are summed again from the results left.
[[nodiscard]] std::vector<SummaryStatement> reportSummaryPruneStatements(std::int64_t firstHour);

// The local hour or day of a result row, as the summaries key it.
inline constexpr const char* kResultHourSql =
    "CASE WHEN at_utc = 0 THEN '' ELSE substr(local_time, 1, 13) END";

}  // namespace zn417
