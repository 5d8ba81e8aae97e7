// Draws the line report's charts with uPlot from the figures in #report-data. Every
// text from the results (host names, ports, reasons) reaches the page as text, never
// as markup. When every chart has drawn, #charts-drawn says how many.
(function () {
    "use strict";

    var data = JSON.parse(document.getElementById("report-data").textContent);
    var colors = {
        brand: "#1d6fb8",
        good: "#2e7d32",
        warn: "#ef6c00",
        bad: "#c62828",
        grid: "#eceff3",
        axis: "#52606d",
        muted: "#9aa5b1"
    };
    var expected = 0;
    var drawn = 0;

    function percentText(fraction) {
        return (fraction * 100).toFixed(1) + " %";
    }

    function secondsText(seconds) {
        return seconds.toFixed(2) + " s";
    }

    function widthOf(element) {
        return Math.max(320, element.clientWidth || 600);
    }

    function showEmpty(id, text) {
        var element = document.getElementById(id);
        var note = document.createElement("div");
        note.className = "empty";
        note.textContent = text;
        element.appendChild(note);
    }

    function markDrawn() {
        var marker = document.createElement("div");
        marker.id = "charts-drawn";
        marker.hidden = true;
        marker.textContent = String(drawn);
        document.body.appendChild(marker);
    }

    function chartDrawn() {
        drawn += 1;
        if (drawn === expected) markDrawn();
    }

    function axis(extra) {
        var a = {
            stroke: colors.axis,
            grid: { stroke: colors.grid, width: 1 },
            ticks: { stroke: colors.grid, width: 1 },
            font: "12px sans-serif"
        };
        for (var key in extra) a[key] = extra[key];
        return a;
    }

    // A chart over categories 0..n-1 named by `labels`.
    function categoryAxis(labels) {
        var longest = labels.reduce(function (m, l) { return Math.max(m, l.length); }, 0);
        var crowded = labels.length > 10 || longest * labels.length > 90;
        var step = Math.max(1, Math.ceil(labels.length / 48));
        return axis({
            grid: { show: false },
            splits: function () {
                var at = [];
                for (var i = 0; i < labels.length; i += step) at.push(i);
                return at;
            },
            values: function (u, splits) {
                return splits.map(function (i) { return labels[i] === undefined ? "" : labels[i]; });
            },
            rotate: crowded ? -45 : 0,
            size: crowded ? Math.min(160, 24 + longest * 6) : 36
        });
    }

    function categoryScale(count) {
        return {
            time: false,
            range: function () { return [-0.5, count - 0.5]; }
        };
    }

    function draw(id, options, chartData) {
        var element = document.getElementById(id);
        options.width = widthOf(element);
        options.hooks = options.hooks || {};
        var drawHooks = options.hooks.draw || [];
        var first = true;
        drawHooks.push(function () {
            if (first) {
                first = false;
                chartDrawn();
            }
        });
        options.hooks.draw = drawHooks;
        expected += 1;
        return new uPlot(options, chartData, element);
    }

    // Bar colour by how far a yield lies below the line's own.
    function yieldColor(value, lineYield) {
        if (value < lineYield - 0.10) return colors.bad;
        if (value < lineYield - 0.03) return colors.warn;
        return colors.brand;
    }

    function dashedLevel(level, color) {
        return function (u) {
            var ctx = u.ctx;
            var y = Math.round(u.valToPos(level, "y", true));
            ctx.save();
            ctx.strokeStyle = color;
            ctx.lineWidth = 1.5 * devicePixelRatio;
            ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
            ctx.beginPath();
            ctx.moveTo(u.bbox.left, y);
            ctx.lineTo(u.bbox.left + u.bbox.width, y);
            ctx.stroke();
            ctx.restore();
        };
    }

    function yieldChart(id, what, rows, labelOf) {
        if (rows.length === 0) return showEmpty(id, "No burns in this period.");
        var lineYield = data.first_pass_yield.line.yield;
        var labels = rows.map(labelOf);
        var yields = rows.map(function (r) { return r.yield * 100; });
        var lowest = Math.min.apply(null, yields.concat([lineYield * 100]));
        var bottom = Math.max(0, Math.floor((lowest - 5) / 5) * 5);
        draw(id, {
            height: 280,
            legend: { show: true },
            cursor: { points: { show: false } },
            scales: { x: categoryScale(rows.length), y: { range: [bottom, 100] } },
            axes: [categoryAxis(labels), axis({
                values: function (u, splits) { return splits.map(function (v) { return v + " %"; }); },
                size: 52
            })],
            series: [
                { label: what, value: function (u, i) { return labels[i] === undefined ? "" : labels[i]; } },
                {
                    label: "first-pass yield",
                    width: 0,
                    fill: colors.brand,
                    fillTo: function () { return bottom; },
                    value: function (u, v, s, i) {
                        return i == null ? "" : percentText(rows[i].yield) + " (" + rows[i].first_pass +
                            " of " + rows[i].chips + " chips)";
                    },
                    paths: uPlot.paths.bars({
                        size: [0.7, 80],
                        disp: {
                            fill: {
                                unit: 3,
                                values: function () {
                                    return rows.map(function (r) { return yieldColor(r.yield, lineYield); });
                                }
                            }
                        }
                    }),
                    points: { show: false }
                }
            ],
            hooks: { draw: [dashedLevel(lineYield * 100, colors.good)] }
        }, [rows.map(function (r, i) { return i; }), yields]);
    }

    function paretoChart() {
        var pareto = data.failure_reasons;
        var rows = pareto.reasons.slice();
        if (pareto.other.failures > 0) rows.push({ reason: "other reasons", count: pareto.other.failures });
        if (rows.length === 0) return showEmpty("chart-pareto", "No failures in this period.");
        var cumulative = [];
        var sum = 0;
        rows.forEach(function (r) {
            sum += r.count;
            cumulative.push(pareto.failures > 0 ? (sum / pareto.failures) * 100 : 0);
        });
        var labels = rows.map(function (r, i) { return i < pareto.reasons.length ? "#" + (i + 1) : "other"; });
        draw("chart-pareto", {
            height: 300,
            cursor: { points: { show: false } },
            scales: { x: categoryScale(rows.length), y: { range: function (u, min, max) { return [0, Math.max(1, max) * 1.1]; } },
                      share: { range: [0, 100] } },
            axes: [
                categoryAxis(labels),
                axis({ label: "failures", size: 56 }),
                axis({
                    scale: "share",
                    side: 1,
                    grid: { show: false },
                    values: function (u, splits) { return splits.map(function (v) { return v + " %"; }); },
                    size: 52
                })
            ],
            series: [
                { label: "reason", value: function (u, i) { return i == null || !rows[i] ? "" : rows[i].reason; } },
                {
                    label: "failures",
                    width: 0,
                    fill: colors.bad,
                    paths: uPlot.paths.bars({ size: [0.7, 70] }),
                    points: { show: false }
                },
                {
                    label: "cumulative share",
                    scale: "share",
                    stroke: colors.axis,
                    width: 2,
                    points: { show: true, size: 6, fill: colors.axis },
                    value: function (u, v) { return v == null ? "" : v.toFixed(1) + " %"; }
                }
            ]
        }, [rows.map(function (r, i) { return i; }), rows.map(function (r) { return r.count; }), cumulative]);
    }

    // Hours as the stations' clocks show them, the day at midnight and at the first.
    function hourLabels(u, splits) {
        return splits.map(function (ts, i) {
            var text = new Date(ts * 1000).toISOString();
            var clock = text.substring(11, 16);
            return i === 0 || clock === "00:00" ? clock + "\n" + text.substring(0, 10) : clock;
        });
    }

    function hoursChart() {
        var hours = data.chips_per_hour;
        if (hours.length === 0) return showEmpty("chart-hours", "No burns in this period.");
        // The stations' wall clock, shown as it is: the times are taken as UTC on both sides.
        var times = hours.map(function (h) { return Date.parse(h.hour + ":00Z") / 1000; });
        // A single hour of work is a point, not a trend: bars, never a line rising from
        // the empty hours around it.
        var worked = hours.filter(function (h) { return h.succeeded + h.failed > 0; }).length;
        var asBars = worked <= 1;
        document.getElementById("chart-hours").setAttribute("data-drawn-as", asBars ? "bars" : "lines");
        var series = function (label, color, fill, align) {
            if (asBars) {
                return { label: label, width: 0, fill: color, points: { show: false },
                         paths: uPlot.paths.bars({ size: [0.3, 60], align: align }) };
            }
            return { label: label, stroke: color, width: 2, fill: fill,
                     points: { show: true, size: 5, fill: color } };
        };
        draw("chart-hours", {
            height: 280,
            tzDate: function (ts) { return uPlot.tzDate(new Date(ts * 1000), "Etc/UTC"); },
            scales: { y: { range: function (u, min, max) { return [0, Math.max(1, max) * 1.1]; } } },
            axes: [axis({ values: hourLabels, size: 48 }), axis({ label: "chips per hour", size: 56 })],
            series: [
                {},
                series("succeeded", colors.good, "rgba(46,125,50,0.08)", -1),
                series("failed", colors.bad, undefined, 1)
            ]
        }, [times, hours.map(function (h) { return h.succeeded; }), hours.map(function (h) { return h.failed; })]);
    }

    function phasesChart() {
        var stations = data.phase_times.filter(function (s) { return s.seconds.total.burns > 0; });
        if (stations.length === 0) return showEmpty("chart-phases", "No successful burns in this period.");
        var labels = stations.map(function (s) { return s.host; });
        var bars = function (align) {
            return uPlot.paths.bars({ size: [0.34, 60], align: align });
        };
        draw("chart-phases", {
            height: 280,
            cursor: { points: { show: false } },
            scales: { x: categoryScale(stations.length), y: { range: function (u, min, max) { return [0, Math.max(1, max) * 1.1]; } } },
            axes: [categoryAxis(labels), axis({ label: "seconds per chip", size: 56 })],
            series: [
                { label: "station", value: function (u, i) { return labels[i] === undefined ? "" : labels[i]; } },
                { label: "median", width: 0, fill: colors.brand, paths: bars(-1), points: { show: false },
                  value: function (u, v) { return v == null ? "" : secondsText(v); } },
                { label: "95th percentile", width: 0, fill: "#8fb8de", paths: bars(1), points: { show: false },
                  value: function (u, v) { return v == null ? "" : secondsText(v); } }
            ]
        }, [stations.map(function (s, i) { return i; }),
            stations.map(function (s) { return s.seconds.total.median; }),
            stations.map(function (s) { return s.seconds.total.p95; })]);
    }

    function poolChart() {
        var pool = data.mac_pool;
        if (pool === null) {
            return showEmpty("chart-pool",
                "No MAC pool: this report was made from trace files, without the production database.");
        }
        var names = ["free", "reserved", "burned", "quarantined"];
        var fills = [colors.good, colors.warn, colors.brand, colors.bad];
        var counts = names.map(function (n) { return pool[n]; });
        draw("chart-pool", {
            height: 280,
            cursor: { points: { show: false } },
            scales: { x: categoryScale(names.length), y: { range: function (u, min, max) { return [0, Math.max(1, max) * 1.1]; } } },
            axes: [categoryAxis(names), axis({ label: "addresses", size: 64 })],
            series: [
                { label: "state", value: function (u, i) { return names[i] === undefined ? "" : names[i]; } },
                {
                    label: "addresses",
                    width: 0,
                    fill: colors.brand,
                    points: { show: false },
                    paths: uPlot.paths.bars({
                        size: [0.6, 90],
                        disp: { fill: { unit: 3, values: function () { return fills; } } }
                    })
                }
            ]
        }, [[0, 1, 2, 3], counts]);
    }

    yieldChart("chart-stations", "station", data.first_pass_yield.stations, function (s) { return s.host; });
    var manyStations = data.first_pass_yield.stations.length > 1;
    yieldChart("chart-sockets", "socket", data.first_pass_yield.sockets, function (s) {
        var port = s.port.substring(Math.max(s.port.lastIndexOf("/"), s.port.lastIndexOf("\\")) + 1);
        return manyStations ? s.host + " " + port : port;
    });
    paretoChart();
    hoursChart();
    phasesChart();
    poolChart();
    if (expected === 0) markDrawn();
})();
