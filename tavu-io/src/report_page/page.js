"use strict";
// Draws the report from the JSON in #report-data (the overview as the library's field lists
// write it). Every figure shown comes from that data; texts from the profile are put into the
// page as text, never as markup.
(function () {
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const overview = data.overview;
  const root = document.getElementById("report");
  const SVG = "http://www.w3.org/2000/svg";
  const COLOURS = {
    exchange: "#4c78a8", compute: "#f58518", synchronization: "#54a24b", idle: "#bab0ac",
    gap: "#e8e4df", parallel: "#4c78a8", balance: "#f58518", communication: "#54a24b",
    send: "#4c78a8", receive: "#72b7b2", simultaneous: "#9d755d", partner_busy: "#e45756",
    kernel: "#f58518", slower: "#c2410c", faster: "#15803d",
  };

  // ---- Formatting ----
  const grouped = new Intl.NumberFormat("en-US");
  const integer = (value) => (value === null || value === undefined ? "-" : grouped.format(value));
  const percent = (fraction, digits = 1) =>
    fraction === null || fraction === undefined || !isFinite(fraction)
      ? "-" : (100 * fraction).toFixed(digits) + "%";
  const signedPercent = (fraction) =>
    fraction === null || fraction === undefined ? "-" :
      !isFinite(fraction) ? "from 0" : (fraction >= 0 ? "+" : "") + (100 * fraction).toFixed(1) + "%";
  const fixed = (value, digits) => (value === null || value === undefined ? "-" : value.toFixed(digits));
  const instanceName = (row) => row.phase + "/" + row.epoch;
  const share = (part, whole) => (whole > 0 ? part / whole : null);
  const microseconds = (cycles) =>
    overview.clock_hz > 0 ? (1e6 * cycles / overview.clock_hz).toFixed(1) + " \u00b5s" : integer(cycles) + " cycles";
  const dimensionsText = (dimensions) =>
    Object.entries(dimensions || {}).map(([name, value]) => name + "=" + value).join(" ");

  // ---- DOM ----
  function h(tag, attributes, ...children) {
    const element = document.createElement(tag);
    setAttributes(element, attributes);
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      element.append(child instanceof Node ? child : String(child));
    }
    return element;
  }
  function s(tag, attributes, ...children) {
    const element = document.createElementNS(SVG, tag);
    setAttributes(element, attributes);
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      element.append(child instanceof Node ? child : String(child));
    }
    return element;
  }
  function setAttributes(element, attributes) {
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "class") element.setAttribute("class", value);
      else if (name.startsWith("on")) element.addEventListener(name.slice(2), value);
      else element.setAttribute(name, value === true ? "" : String(value));
    }
  }
  function section(id, title, note, ...content) {
    return h("section", { id },
      h("div", { class: "section-head" }, h("h2", null, title), note ? h("span", { class: "muted" }, note) : null),
      ...content);
  }
  const empty = (text) => h("p", { class: "empty" }, text);

  // ---- Tooltip: any element with data-tip shows it while the pointer is over it ----
  const tooltip = document.getElementById("tooltip");
  let tipOwner = null;
  function placeTip(x, y) {
    const margin = 14;
    const width = tooltip.offsetWidth, height = tooltip.offsetHeight;
    let left = x + margin, top = y + margin;
    if (left + width > window.innerWidth - 4) left = Math.max(4, x - margin - width);
    if (top + height > window.innerHeight - 4) top = Math.max(4, y - margin - height);
    tooltip.style.left = left + "px";
    tooltip.style.top = top + "px";
  }
  function showTip(text, x, y) {
    tooltip.textContent = text;
    tooltip.hidden = false;
    placeTip(x, y);
  }
  function hideTip() {
    tooltip.hidden = true;
    tipOwner = null;
  }
  document.addEventListener("mouseover", (event) => {
    const owner = event.target.closest ? event.target.closest("[data-tip]") : null;
    if (!owner) return;
    tipOwner = owner;
    showTip(owner.getAttribute("data-tip"), event.clientX, event.clientY);
  });
  document.addEventListener("mousemove", (event) => {
    if (tipOwner && !tooltip.hidden) placeTip(event.clientX, event.clientY);
  });
  document.addEventListener("mouseout", (event) => {
    if (tipOwner && !tipOwner.contains(event.relatedTarget)) hideTip();
  });
  window.addEventListener("scroll", hideTip, { passive: true });

  // ---- Sortable tables ----
  // columns: {label, value(row) -> number|string|null, text(value, row) -> string, kind: "number"|"text",
  // title, cls(value, row) -> class}. Each cell keeps its exact value in data-value.
  function sortableTable(id, columns, rows, options = {}) {
    const head = h("tr");
    const body = h("tbody");
    const table = h("table", { class: "data", id }, h("thead", null, head), body);
    const cells = rows.map((row) => {
      const tr = h("tr");
      const values = columns.map((column) => {
        const value = column.value(row);
        const text = column.text ? column.text(value, row) : value === null || value === undefined ? "-" : String(value);
        const td = h("td", {
          class: [column.kind === "text" ? "text" : "", column.cls ? column.cls(value, row) : ""].join(" ").trim() || null,
          "data-value": value === null || value === undefined ? "" : String(value),
          title: column.kind === "text" ? text : null,
        }, text);
        tr.append(td);
        return value;
      });
      return { tr, values };
    });
    let sortedBy = -1;
    let descending = false;
    const headers = columns.map((column, index) => {
      const th = h("th", { class: column.kind === "text" ? "text" : null, scope: "col", title: column.title || null },
        h("button", { type: "button", onclick: () => sortBy(index) }, column.label));
      head.append(th);
      return th;
    });
    function compare(a, b, kind) {
      const missingA = a === null || a === undefined, missingB = b === null || b === undefined;
      if (missingA || missingB) return missingA === missingB ? 0 : missingA ? 1 : -1;
      if (kind === "text") return String(a).localeCompare(String(b), "en", { numeric: true });
      return a - b;
    }
    function render() {
      headers.forEach((th, index) => {
        if (index === sortedBy) th.setAttribute("aria-sort", descending ? "descending" : "ascending");
        else th.removeAttribute("aria-sort");
      });
      body.replaceChildren(...cells.map((cell) => cell.tr));
    }
    function sortBy(index) {
      // A new column sorts numbers largest first and texts A to Z; the same column again reverses.
      applySort(index, index === sortedBy ? !descending : columns[index].kind !== "text");
    }
    function applySort(index, inDescendingOrder) {
      descending = inDescendingOrder;
      sortedBy = index;
      const kind = columns[index].kind;
      cells.sort((left, right) => {
        const order = compare(left.values[index], right.values[index], kind);
        // Missing values stay last either way.
        const missing = left.values[index] == null || right.values[index] == null;
        return descending && !missing ? -order : order;
      });
      render();
    }
    if (options.sortedBy !== undefined) applySort(options.sortedBy, options.descending ?? false);
    else render();
    return h("div", { class: "table-wrap" }, table);
  }

  // ---- Charts ----
  // Horizontal bars: items {label, value, text, tip, colour}; value in [0, max].
  function barChart(id, items, options = {}) {
    const width = options.width || 470, labelWidth = options.labelWidth || 170, rowHeight = 22;
    const valueWidth = 64, barWidth = width - labelWidth - valueWidth - 8;
    const max = options.max || Math.max(1e-12, ...items.map((item) => item.value));
    const height = items.length * rowHeight + 6;
    const svg = s("svg", { class: "chart", id, width, viewBox: `0 0 ${width} ${height}`, role: "img", "aria-label": options.label || "" });
    items.forEach((item, index) => {
      const y = 3 + index * rowHeight;
      const label = item.label.length > 26 ? item.label.slice(0, 25) + '\u2026' : item.label;
      svg.append(s("text", { x: labelWidth - 8, y: y + 15, "text-anchor": "end" }, label));
      const bar = s("rect", {
        x: labelWidth, y: y + 3, height: rowHeight - 6, rx: 2,
        width: Math.max(1, (barWidth * item.value) / max), fill: item.colour || COLOURS.kernel,
        "data-tip": item.tip, class: "bar",
      });
      svg.append(bar);
      svg.append(s("text", { x: labelWidth + Math.max(1, (barWidth * item.value) / max) + 5, y: y + 15, class: "muted" }, item.text));
    });
    return svg;
  }

  // ---- Header ----
  function header() {
    const facts = [
      ["tiles", integer(overview.tile_count)],
      ["samples", integer(overview.sample_count)],
      ["span", `${integer(overview.profile_span_cycles)} cycles (${overview.profile_span_ms.toFixed(3)} ms)`],
      ["clock", overview.clock_hz > 0 ? `${(overview.clock_hz / 1e6).toLocaleString("en-US")} MHz` : "unknown"],
      ["timeline", overview.shared_clock ? "shared clock" : "initial entry span cropped"],
    ];
    if (data.baseline !== null && overview.baseline) facts.push(["baseline", `${data.baseline} (${overview.baseline.kind})`]);
    const links = [["findings", "Findings"], ["kernels", "Kernels"], ["phases", "Phase efficiency"]];
    if (overview.heatmap) links.push(["heatmap", "Tiles over time"]);
    if (overview.phases.phases.some((row) => row.slowest && row.slowest.length)) links.push(["stragglers", "Stragglers"]);
    links.push(["exchange", "Exchange roles"]);
    if (overview.baseline) links.push(["baseline", "Against the baseline"]);
    return h("header", { class: "top" },
      h("h1", null, data.profile),
      h("span", { class: "tool" }, `report of ${data.generator}`),
      h("div", { class: "facts", style: "flex-basis: 100%" }, facts.map(([name, value]) => h("span", null, name + " ", h("b", null, value)))),
      h("nav", { class: "sections", style: "flex-basis: 100%" }, links.map(([id, title]) => h("a", { href: "#" + id }, title))));
  }

  // ---- Findings ----
  function findings() {
    const f = overview.findings;
    const cards = [];
    function card(key, label, finding, figure, field, note, tone) {
      if (!finding) return;
      cards.push(h("article", { class: "finding" + (tone ? " " + tone : ""), "data-finding": key },
        h("div", { class: "label" }, label),
        h("div", { class: "headline" },
          h("span", { class: "figure", "data-field": field, "data-value": String(finding[field]) }, figure),
          h("span", { class: "figure-note" }, note)),
        h("div", { class: "finding-text" }, finding.text),
        h("code", { class: "finding-command", title: "the command that shows more" }, finding.command)));
    }
    const worst = f.worst_instance;
    if (worst) {
      const several = overview.phases.instances > 1;
      card("worst_instance", "Most tile-cycles lost", worst,
        several ? percent(worst.lost_share) : integer(worst.lost_cycles), several ? "lost_share" : "lost_cycles",
        `${several ? "of all lost, " : "tile-cycles "}in phase ${instanceName(worst)}, mostly to ${worst.cause === "balance" ? "load imbalance" : "communication"}`);
    }
    const slowest = f.slowest_tiles;
    if (slowest) {
      card("slowest_tiles", "Slowest tiles", slowest, slowest.median_compute > 0 ? slowest.ratio.toFixed(2) + "\u00d7" : "-", "ratio",
        `tile ${slowest.slowest[0].tile} against the median tile of phase ${instanceName(slowest)}`);
    }
    const kernels = f.top_kernels;
    if (kernels) {
      card("top_kernels", "Kernels holding the compute", kernels, percent(kernels.share), "share",
        `of compute work in ${kernels.kernels.length} of ${kernels.kernel_count} kernels`);
    }
    const busy = f.partner_busy;
    if (busy) {
      card("partner_busy", "Waiting on a busy partner", busy, percent(busy.share), "share", "of the exchange cycles");
    }
    const slower = f.slower_kernels;
    if (slower) {
      card("slower_kernels", "Slower than the baseline", slower, integer(slower.slower), "slower",
        `of ${integer(slower.compared)} kernel measurements, beyond ${percent(slower.tolerance, 1).replace(".0%", "%")} per call`,
        slower.slower > 0 ? "bad" : "good");
    }
    return section("findings", "Findings", "the answer first; each with the command that shows more",
      cards.length ? h("div", { id: "finding-cards" }, cards) : empty("Nothing to report: the profile has no sample with cycles."));
  }

  // ---- Kernels ----
  function kernelsSection() {
    const groups = overview.kernels.groups;
    if (!groups.length) return section("kernels", "Kernels", null, empty("No compute sample."));
    const work = groups.reduce((sum, g) => sum + g.work_cycles, 0);
    const top = groups.slice(0, 15);
    const chart = barChart("kernel-chart", top.map((g) => ({
      label: g.name, value: g.work_cycles, text: percent(share(g.work_cycles, work)),
      tip: `${g.name}\nwork ${integer(g.work_cycles)} cycles, ${percent(share(g.work_cycles, work))} of compute\n` +
        `${integer(g.sample_count)} samples on ${integer(g.tile_count)} tiles\n` +
        `mean ${fixed(g.mean_cycles, 1)} cycles, p50 ${integer(g.p50_cycles)}, p95 ${integer(g.p95_cycles)}, max ${integer(g.maximum_cycles)}`,
    })), { label: "compute work by kernel" });
    const table = sortableTable("kernel-table", [
      { label: "kernel", kind: "text", value: (g) => g.name },
      { label: "samples", value: (g) => g.sample_count, text: integer },
      { label: "tiles", value: (g) => g.tile_count, text: integer },
      { label: "busy cycles", value: (g) => g.phase_cycles, text: integer, title: "cycles in which any of its samples runs" },
      { label: "work cycles", value: (g) => g.work_cycles, text: integer, title: "sum of its samples' lengths" },
      { label: "% of compute", value: (g) => share(g.work_cycles, work), text: (v) => percent(v) },
      { label: "avg tiles", value: (g) => g.average_active_tiles, text: (v) => fixed(v, 2) },
      { label: "mean", value: (g) => g.mean_cycles, text: (v) => fixed(v, 1) },
      { label: "p50", value: (g) => g.p50_cycles, text: integer },
      { label: "p95", value: (g) => g.p95_cycles, text: integer },
      { label: "max", value: (g) => g.maximum_cycles, text: integer },
    ], groups, { sortedBy: 4, descending: true });
    return section("kernels", "Kernels", `${groups.length} kernels in compute samples, most work first`,
      h("div", { class: "columns" },
        h("div", null, h("h3", null, `Compute work, the top ${top.length}`), chart),
        h("div", null, h("h3", null, "Every kernel"), table)),
      h("p", { class: "note" }, "Work cycles: the sum of a kernel's sample lengths (tile-cycles); busy cycles: the cycles in which any of its samples runs. " +
        "The same figures as tavu-prof query --kind compute --sort work-cycles --format json."));
  }

  // ---- Phase efficiency ----
  function phaseChart(rows) {
    // As wide as the page leaves room for, so that its text keeps its size.
    const width = Math.max(720, Math.min(1480, root.clientWidth - 56));
    const labelWidth = 46, leftWidth = Math.round(width * 0.26), gapBetween = 40, rowHeight = 22, top = 24;
    const rightX = labelWidth + leftWidth + gapBetween, rightWidth = width - rightX - 70;
    const height = top + rows.length * rowHeight + 26;
    const maxEfficiency = Math.max(1, ...rows.map((r) => r.communication_efficiency));
    const parts = ["exchange", "synchronization", "idle", "gap"];
    const pieces = rows.map((r) => {
      const gap = Math.max(0, r.tiles * r.window - r.compute - r.exchange - r.synchronization - r.idle);
      return { exchange: r.exchange, synchronization: r.synchronization, idle: r.idle, gap };
    });
    const maxLost = Math.max(1, ...pieces.map((p) => parts.reduce((sum, k) => sum + p[k], 0)));
    const svg = s("svg", { class: "chart", id: "phase-chart", width, viewBox: `0 0 ${width} ${height}`, role: "img", "aria-label": "phase efficiency of the worst instances" });
    svg.append(s("text", { x: labelWidth, y: 14, class: "axis-label" }, "efficiency (1 = no loss)"));
    svg.append(s("text", { x: rightX, y: 14, class: "axis-label" }, "lost tile-cycles by where they went; label: critical tile"));
    for (const tick of [0, 0.25, 0.5, 0.75, 1]) {
      const x = labelWidth + (leftWidth * tick) / maxEfficiency;
      svg.append(s("line", { x1: x, x2: x, y1: top - 4, y2: top + rows.length * rowHeight, class: "grid" }));
      svg.append(s("text", { x, y: top + rows.length * rowHeight + 14, "text-anchor": "middle", class: "muted" }, tick.toFixed(2)));
    }
    rows.forEach((r, index) => {
      const y = top + index * rowHeight;
      svg.append(s("text", { x: labelWidth - 6, y: y + 16, "text-anchor": "end" }, instanceName(r)));
      [["parallel", r.parallel_efficiency, "parallel efficiency = mean compute / window"],
        ["balance", r.load_balance, "load balance = mean / max compute"],
        ["communication", r.communication_efficiency, "communication = max compute / window"]].forEach(([name, value, meaning], k) => {
        svg.append(s("rect", {
          x: labelWidth, y: y + 3 + k * 6, height: 5, width: Math.max(1, (leftWidth * value) / maxEfficiency),
          fill: COLOURS[name], "data-tip": `phase ${instanceName(r)}: ${name} ${value.toFixed(3)}\n${meaning}`,
        }));
      });
      let x = rightX;
      parts.forEach((name) => {
        const value = pieces[index][name];
        const w = (rightWidth * value) / maxLost;
        if (w > 0) {
          svg.append(s("rect", {
            x, y: y + 3, height: rowHeight - 7, width: Math.max(0.5, w), fill: COLOURS[name],
            "data-tip": `phase ${instanceName(r)}: ${name === "gap" ? "gap (in no sample of its tile)" : name} ${integer(value)} tile-cycles\n` +
              `${percent(share(value, r.tiles * r.window))} of the window's ${integer(r.tiles * r.window)} tile-cycles; lost ${integer(r.lost_cycles)}`,
          }));
        }
        x += w;
      });
      svg.append(s("text", { x: x + 5, y: y + 15, class: "muted" }, "tile " + r.critical_tile));
    });
    return svg;
  }

  function phasesSection() {
    const phases = overview.phases;
    if (!phases.phases.length) return section("phases", "Phase efficiency", null, empty("No phase instance."));
    const total = phases.total;
    const chartRows = phases.phases.slice(0, 20);
    const legend = h("div", { class: "legend" },
      ["parallel", "balance", "communication"].map((k) => h("span", { style: `--swatch: ${COLOURS[k]}` }, k)),
      ["exchange", "synchronization", "idle", "gap"].map((k) => h("span", { style: `--swatch: ${COLOURS[k]}` }, k === "gap" ? "gap (no sample)" : k)));
    const table = sortableTable("phase-table", [
      { label: "instance", kind: "text", value: instanceName },
      { label: "tiles", value: (r) => r.tiles, text: integer },
      { label: "window", value: (r) => r.window, text: integer, title: "cycles from the instance's first sample to its last" },
      { label: "parallel", value: (r) => r.parallel_efficiency, text: (v) => fixed(v, 2), title: "mean compute / window" },
      { label: "balance", value: (r) => r.load_balance, text: (v) => fixed(v, 2), title: "mean / max compute" },
      { label: "comm", value: (r) => r.communication_efficiency, text: (v) => fixed(v, 2), title: "max compute / window" },
      { label: "lost", value: (r) => r.lost_cycles, text: integer, title: "tiles x window - compute, tile-cycles" },
      { label: "critical", value: (r) => r.critical_tile, text: (v) => String(v), title: "the tile with the most compute" },
      { label: "max compute", value: (r) => r.max_compute, text: integer },
      { label: "mean compute", value: (r) => r.mean_compute, text: (v) => fixed(v, 1) },
      { label: "compute", value: (r) => share(r.compute, r.tiles * r.window), text: (v) => percent(v), title: "share of the window's tile-cycles" },
      { label: "exchange", value: (r) => share(r.exchange, r.tiles * r.window), text: (v) => percent(v) },
      { label: "sync", value: (r) => share(r.synchronization, r.tiles * r.window), text: (v) => percent(v) },
      { label: "samples", value: (r) => r.samples, text: integer },
    ], phases.phases, { sortedBy: 6, descending: true });
    const summary = total
      ? `parallel efficiency ${fixed(total.parallel_efficiency, 2)} = load balance ${fixed(total.load_balance, 2)} \u00d7 communication ${fixed(total.communication_efficiency, 2)}; ` +
        `${phases.phases.length < phases.instances ? `the worst ${phases.phases.length} of ` : ""}${phases.instances} phase instances, worst first`
      : "";
    return section("phases", "Phase efficiency", summary,
      h("h3", null, `The worst ${chartRows.length} instances`), legend, phaseChart(chartRows),
      h("h3", null, "Instances"), table,
      h("p", { class: "note" }, "An instance P/E is phase P in its epoch E. parallel = mean compute / window = balance \u00d7 comm; balance = mean / max compute; " +
        "comm = max compute / window; lost = tiles \u00d7 window \u2212 compute. The same figures as tavu-prof phases --format json."));
  }

  // ---- Tiles over time ----
  // A few stops of a dark-to-bright scale, idle black and full compute pale yellow.
  const SCALE = [[0, 0, 4], [40, 11, 84], [101, 21, 110], [159, 42, 99], [212, 72, 66],
    [245, 125, 21], [250, 193, 39], [252, 255, 164]];
  function scaleColour(share) {
    const x = Math.min(1, Math.max(0, share)) * (SCALE.length - 1);
    const i = Math.min(SCALE.length - 2, Math.floor(x)), f = x - i;
    return SCALE[i].map((c, k) => Math.round(c + f * (SCALE[i + 1][k] - c)));
  }
  const tileRange = (tiles) => (tiles.length === 1 ? `tile ${tiles[0]}` : `tiles ${tiles[0]}\u2013${tiles[tiles.length - 1]}`);

  function heatmapSection() {
    const heatmap = overview.heatmap;
    if (!heatmap) return null;
    const rows = heatmap.rows;
    if (!rows.length) return section("heatmap", "Tiles over time", null, empty("No sample with cycles."));
    const bins = heatmap.bins, width = heatmap.bin_cycles;
    const canvas = h("canvas", { id: "heatmap-canvas", width: bins, height: rows.length, role: "img",
      "aria-label": "compute share of every row of tiles in every time bin" });
    const context = canvas.getContext("2d");
    const image = context.createImageData(bins, rows.length);
    rows.forEach((row, r) => {
      for (let b = 0; b < bins; b++) {
        const [red, green, blue] = scaleColour(row.minimum_cycles[b] / width);
        const at = 4 * (r * bins + b);
        image.data[at] = red; image.data[at + 1] = green; image.data[at + 2] = blue; image.data[at + 3] = 255;
      }
    });
    context.putImageData(image, 0, 0);
    // Rows at least 2 pixels high, and the picture no taller than about 460 pixels.
    const rowPixels = Math.max(2, Math.min(12, Math.floor(460 / rows.length)));
    canvas.style.height = rows.length * rowPixels + "px";
    const time = (cycles) => microseconds(cycles);
    canvas.addEventListener("mousemove", (event) => {
      const box = canvas.getBoundingClientRect();
      const b = Math.min(bins - 1, Math.max(0, Math.floor(((event.clientX - box.left) / box.width) * bins)));
      const r = Math.min(rows.length - 1, Math.max(0, Math.floor(((event.clientY - box.top) / box.height) * rows.length)));
      const row = rows[r];
      const first = heatmap.start + b * width;
      const mean = share(row.total_cycles[b], row.tiles.length * width);
      tipOwner = canvas;
      showTip(`${tileRange(row.tiles)} (${row.tiles.length} tile${row.tiles.length === 1 ? "" : "s"}), ` +
        `${time(first)} to ${time(first + width)}\n` +
        `least busy: tile ${row.least_busy_tile[b]}, computing ${percent(row.minimum_cycles[b] / width)} ` +
        `(${integer(row.minimum_cycles[b])} of ${integer(width)} cycles)` +
        (row.tiles.length > 1 ? `\nall ${row.tiles.length} tiles: ${percent(mean)} computing on average` : ""),
        event.clientX, event.clientY);
    });
    canvas.addEventListener("mouseleave", hideTip);
    const scale = h("canvas", { width: 100, height: 1, class: "bar" });
    const scaleContext = scale.getContext("2d");
    const strip = scaleContext.createImageData(100, 1);
    for (let x = 0; x < 100; x++) {
      const [red, green, blue] = scaleColour(x / 99);
      strip.data.set([red, green, blue, 255], 4 * x);
    }
    scaleContext.putImageData(strip, 0, 0);
    const perRow = heatmap.tiles_per_row;
    const note = perRow > 1
      ? `${integer(heatmap.tile_count)} tiles in ${rows.length} rows of ${perRow} (the last may hold fewer); each pixel shows the least busy tile of its row, so a tile that stops computing shows however many share its row`
      : `${integer(heatmap.tile_count)} tiles, one row each`;
    return section("heatmap", "Tiles over time", `compute share in ${bins} bins of ${time(width)}`,
      h("div", { class: "heatmap-wrap" }, canvas),
      h("div", { class: "scale" }, "idle", scale, "computing the whole bin",
        h("span", { style: "margin-left: 18px" }, `time from ${time(heatmap.start)} to ${time(heatmap.end)} on the timeline; rows in tile number order`)),
      h("p", { class: "note" }, note + "."));
  }

  // ---- Stragglers ----
  function stragglersSection() {
    const listed = overview.phases.phases.filter((row) => row.slowest && row.slowest.length);
    if (!listed.length) return null;
    const rows = listed.map((r) => ({ r, slowest: r.slowest[0], fastest: r.fastest && r.fastest.length ? r.fastest[0] : null }));
    const tileList = (tiles) => tiles.map((t) => `${t.tile} (${integer(t.compute)})`).join(", ");
    const table = sortableTable("straggler-table", [
      { label: "instance", kind: "text", value: (x) => instanceName(x.r) },
      { label: "tiles", value: (x) => x.r.tiles, text: integer },
      { label: "slowest tile", value: (x) => x.slowest.tile, text: (v) => String(v) },
      { label: "its compute", value: (x) => x.slowest.compute, text: integer },
      { label: "x median", value: (x) => share(x.slowest.compute, x.r.median_compute), text: (v) => fixed(v, 2), title: "the slowest tile's compute over the median tile's" },
      { label: "median compute", value: (x) => x.r.median_compute, text: integer },
      { label: "min compute", value: (x) => x.r.min_compute, text: integer },
      { label: "least tile", value: (x) => x.r.min_compute_tile, text: (v) => String(v) },
      { label: "slowest tiles (compute)", kind: "text", value: (x) => tileList(x.r.slowest) },
      { label: "fastest tiles (compute)", kind: "text", value: (x) => tileList(x.r.fastest || []) },
    ], rows, { sortedBy: 4, descending: true });
    return section("stragglers", "Stragglers", "per phase instance, the tiles with the most compute against the median tile",
      table,
      h("p", { class: "note" }, "The slowest tiles hold their instance up: the others wait for them. The same figures as tavu-prof phases --stragglers N --format json."));
  }

  // ---- Exchange roles ----
  function exchangeSection() {
    const exchange = overview.exchange;
    if (!exchange.steps_counted) return section("exchange", "Exchange roles", null, empty("No exchange step."));
    const busy = overview.findings.partner_busy;
    const window = busy ? busy.window : 0;
    const roles = [["send", "send"], ["receive", "receive"], ["simultaneous", "both at once"], ["partner_busy", "partner busy"], ["idle", "idle"]];
    const chart = barChart(
        'exchange-chart', roles.map(([key, label]) => ({
                                      label,
                                      value: exchange.total[key],
                                      text: percent(share(exchange.total[key], window)),
                                      colour: COLOURS[key],
                                      tip: `${label}: ${integer(exchange.total[key])} of ${
                                          integer(window)} exchange cycles (${
                                          percent(share(exchange.total[key], window))})`,
                                    })),
        {max: window, labelWidth: 100, width: 470, label: 'exchange roles'});
    const rows = exchange.tiles.map((tile, index) => ({ tile, window: overview.exchange_windows[index] }));
    const table = sortableTable("exchange-table", [
      { label: "tile", value: (r) => r.tile.physical_tile, text: (v) => String(v) },
      { label: "window", value: (r) => r.window, text: integer },
      { label: "send", value: (r) => r.tile.roles.send, text: integer },
      { label: "receive", value: (r) => r.tile.roles.receive, text: integer },
      { label: "both", value: (r) => r.tile.roles.simultaneous, text: integer },
      { label: "partner busy", value: (r) => r.tile.roles.partner_busy, text: integer },
      { label: "partner busy %", value: (r) => share(r.tile.roles.partner_busy, r.window), text: (v) => percent(v) },
      { label: "idle", value: (r) => r.tile.roles.idle, text: integer },
      { label: "idle %", value: (r) => share(r.tile.roles.idle, r.window), text: (v) => percent(v) },
    ], rows, { sortedBy: 5, descending: true });
    return section("exchange", "Exchange roles", `${integer(exchange.steps_counted)} exchange steps, ${integer(window)} cycles of their windows`,
      h("div", { class: "columns" },
        h("div", null, h("h3", null, "Share of the exchange windows"), chart,
          h("p", { class: "note" }, "Send and receive include the cycles of both at once; partner busy may overlap any role.")),
        h("div", null, h("h3", null, `Every tile (${integer(rows.length)}), most partner-busy cycles first`), table)),
      h("p", { class: "note" }, "The same figures as tavu-prof exchange --format json."));
  }

  // ---- Against the baseline ----
  function baselineSection() {
    const comparison = overview.baseline;
    if (!comparison) return null;
    const check = comparison.check;
    const tolerance = percent(comparison.tolerance).replace(".0%", "%");
    const what = comparison.kind === "profile" ? `the profile ${data.baseline}` :
      `the calibration database ${data.baseline} (target "${comparison.target}", build "${comparison.build_id}")`;
    const parts = [h("p", null, `Against ${what}: ${integer(check.compared)} kernel measurements compared per call (median cycles per invocation); ` +
      `${check.slower} slower and ${check.faster} faster beyond ${tolerance}, ${check.new} new, ${check.vanished} vanished` +
      (check.ignored ? `, ${check.ignored} with fewer than ${comparison.min_samples} samples ignored` : "") + ".")];
    if (check.clock_differs) parts.push(h("p", { class: "note" }, `The clocks differ: ${integer(comparison.clock_hz)} Hz in the baseline, ${integer(overview.clock_hz)} Hz here.`));
    const changes = check.changes.filter((c) => c.change === "slower" || c.change === "faster");
    parts.push(h("h3", null, "Calibration check: medians per call beyond the tolerance"));
    parts.push(changes.length ? sortableTable("check-table", [
      { label: "change", kind: "text", value: (c) => c.change, cls: (v) => v },
      { label: "change %", value: (c) => (c.relative_change === null ? Infinity : c.relative_change), text: (v, c) => signedPercent(c.relative_change) },
      { label: "baseline median", value: (c) => c.baseline_median_cycles, text: integer },
      { label: "median", value: (c) => c.median_cycles, text: integer },
      { label: "baseline samples", value: (c) => c.baseline_samples, text: integer },
      { label: "samples", value: (c) => c.samples, text: integer },
      { label: "kernel", kind: "text", value: (c) => c.kernel },
      { label: "dimensions", kind: "text", value: (c) => dimensionsText(c.dimensions) },
    ], changes) : empty(`No kernel measurement moved by more than ${tolerance}.`));
    const diff = overview.diff;
    if (diff) {
      parts.push(h("h3", null, "Kernels side by side (busy cycles; A = the baseline; per-call slowdowns first)"));
      parts.push(sortableTable("diff-table", [
        { label: "kernel", kind: "text", value: (g) => g.name },
        { label: "A busy", value: (g) => (g.a ? g.a.phase_cycles : null), text: integer },
        { label: "B busy", value: (g) => (g.b ? g.b.phase_cycles : null), text: integer },
        { label: "change", value: (g) => g.change, text: (v) => (v > 0 ? "+" : "") + integer(v) },
        { label: "change %", value: (g) => g.relative_change, text: (v) => signedPercent(v), cls: (v) => (v > 0 ? "slower" : v < 0 ? "faster" : null) },
        { label: "A samples", value: (g) => (g.a ? g.a.sample_count : null), text: integer },
        { label: "B samples", value: (g) => (g.b ? g.b.sample_count : null), text: integer },
        { label: "mean %", value: (g) => g.mean_relative_change, text: (v) => signedPercent(v), title: "change of the per-sample mean length" },
        { label: "p50 %", value: (g) => g.p50_relative_change, text: (v) => signedPercent(v), title: "change of the per-sample median length" },
        { label: "noise", kind: "text", value: (g) => (g.within_noise ? "few samples" : ""), cls: (v) => (v ? "noise" : null),
          title: "too few samples on either side to tell a change from noise" },
      ], diff.groups));
    }
    return section("baseline", "Against the baseline", null, ...parts);
  }

  root.append(header(), findings(), kernelsSection(), phasesSection());
  for (const part of [heatmapSection(), stragglersSection()]) if (part) root.append(part);
  root.append(exchangeSection());
  const baseline = baselineSection();
  if (baseline) root.append(baseline);
  root.append(h("p", { class: "note", style: "margin-top: 30px" },
    `Made by ${data.generator}. Every figure on this page is the library's, as the tool's JSON gives it for the same question; ` +
    "hover over a chart for its figures, click a column's heading to sort by it."));
  document.documentElement.setAttribute("data-ready", "true");
})();
