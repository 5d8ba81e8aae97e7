/*
 * Fills LineFigures by running the report's queries one after another and passing their rows to
 * small builders. The rows arrive as text and are read by column position, so each callback
 * depends on the column order of its SELECT. addBurns() runs before the period's ends are looked
 * up, because its total decides whether there are any, and it shares one PhaseSpreadBuilder with
 * addPhaseValues(). The overload for results at hand loads them into a ScratchResults database and
 * then takes the same path.
 */
#include "report/line_figures.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

#include "report/line_queries.h"
#include "report/scratch_results.h"
#include "store/sqlite_production_db.h"
#include "store/trace_time.h"

namespace zn417 {

namespace {

using Row = std::vector<std::string>;

// Gives 0 for text that does not begin with a number or whose number does not fit; "12.0" gives
// 12, as reading stops at the first other character.
long long integerOf(const std::string& text) {
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void read(ProductionDb& db, const LineQuery& q, const std::function<void(const Row&)>& row) {
    db.readRows(q.sql, q.parameters, row);
}

std::optional<std::int64_t> endOfPeriod(ProductionDb& db, const ReportPeriod& period, bool latest) {
    // Stays empty when the query gives no row or traceTimeOf() cannot read its text.
    std::optional<std::int64_t> wallClock;
    read(db, endOfPeriodQuery(period, latest), [&](const Row& row) {
        if (auto time = traceTimeOf(row.at(0))) wallClock = time->wallClock;
    });
    return wallClock;
}

// Totals, the sockets' first-pass yield and rate, and the stations' successful burns.
void addBurns(ProductionDb& db, const ReportPeriod& period, LineFigures& figures,
              PhaseSpreadBuilder& phases) {
    std::vector<SocketYield> sockets;
    read(db, socketBurnsQuery(period), [&](const Row& row) {
        const long burns = static_cast<long>(integerOf(row.at(2)));
        const long succeeded = static_cast<long>(integerOf(row.at(3)));
        figures.burns += burns;
        figures.succeeded += succeeded;
        // Only hosts with a success are passed on, so a station with failures alone gets no entry
        // from here.
        if (succeeded > 0) phases.addBurns(row[0], succeeded);
        const long chips = static_cast<long>(integerOf(row.at(6)));
        // a socket that saw only retries has no first-pass yield
        if (chips == 0) return;
        SocketYield s;
        s.host = row[0];
        s.port = row[1];
        // The column packs time and rate into one number, so that max() picks the latest burn and
        // the remainder gives its rate: 50921600 % 10000000 is 921600.
        s.rate = {static_cast<unsigned>(integerOf(row.at(4)) % kRateFactor),
                  static_cast<long>(integerOf(row.at(5)))};
        s.count = {chips, static_cast<long>(integerOf(row.at(7)))};
        sockets.push_back(std::move(s));
    });
    figures.yield = firstPassYieldOf(std::move(sockets));
}

FailurePareto failuresOf(ProductionDb& db, const ReportPeriod& period) {
    ParetoBuilder pareto;
    read(db, failureReasonsQuery(period), [&](const Row& row) {
        pareto.add(row.at(0), row.at(1), static_cast<long>(integerOf(row.at(2))),
                   integerOf(row.at(3)));
    });
    return pareto.pareto();
}

std::vector<HourCount> hoursOf(ProductionDb& db, const ReportPeriod& period) {
    std::vector<HourCount> hours;
    read(db, hoursQuery(period), [&](const Row& row) {
        // The column stops at the hour, so ":00" supplies the minutes; a text that still cannot be
        // read is skipped.
        const auto hour = wallClockOf(row.at(0) + ":00");
        if (!hour) return;
        const long burns = static_cast<long>(integerOf(row.at(1)));
        const long succeeded = static_cast<long>(integerOf(row.at(2)));
        hours.push_back({*hour, succeeded, burns - succeeded});
    });
    return framedHours(hours);
}

void addPhaseValues(ProductionDb& db, const ReportPeriod& period, PhaseSpreadBuilder& phases) {
    // addValue() relies on the row order set by the query: station, phase, then value.
    read(db, phaseValuesQuery(period), [&](const Row& row) {
        phases.addValue(row.at(0), static_cast<std::size_t>(integerOf(row.at(1))),
                        std::strtod(row.at(2).c_str(), nullptr),
                        static_cast<long>(integerOf(row.at(3))),
                        static_cast<long>(integerOf(row.at(4))));
    });
}

}  // namespace

LineFigures lineFiguresOf(ProductionDb& db, const ReportPeriod& period,
                          const std::optional<MacPoolCounts>& pool) {
    LineFigures figures;
    figures.since = period.since;
    figures.until = period.until;
    figures.stations = period.stations;
    figures.pool = pool;
    read(db, unreadableTimesQuery(period), [&](const Row& row) {
        figures.unreadableTimes = static_cast<long>(integerOf(row.at(0)));
    });
    PhaseSpreadBuilder phases;
    addBurns(db, period, figures, phases);
    if (figures.burns > 0) {
        figures.first = endOfPeriod(db, period, false);
        figures.last = endOfPeriod(db, period, true);
    }
    figures.failures = failuresOf(db, period);
    figures.chipsPerHour = hoursOf(db, period);
    addPhaseValues(db, period, phases);
    // stations() closes the last group and empties the builder, so it must follow both addBurns()
    // and addPhaseValues().
    figures.phases = phases.stations();
    return figures;
}

LineFigures lineFiguresOf(const std::vector<StoredResult>& results,
                          const std::optional<MacPoolCounts>& pool,
                          std::optional<std::int64_t> since) {
    ScratchResults scratch;
    for (const StoredResult& result : results) scratch.add(result);
    ReportPeriod period;
    // No end and no stations are set, so neither narrows the figures.
    period.since = since;
    return lineFiguresOf(scratch.db(), period, pool);
}

}  // namespace zn417
