# Incremental cost-effectiveness: ICERs with their dominance labels, the
# tables of increments of a summary, and net benefit.

# The outcomes of the ICER of a summary. `given_cost` and `given_effect`
# say whether the caller named them; a name the caller gave that is no
# outcome is an error, and the default names that are not outcomes give no
# ICER. Returns list(outcomes = c(cost, effect) or NULL, note = why there is
# no ICER, or NULL when there is one or none was asked for).
icer_choice <- function(outcomes, cost, effect, given_cost, given_effect) {
  if ((given_cost && is.null(cost)) || (given_effect && is.null(effect))) {
    return(list(outcomes = NULL, note = NULL))
  }
  for (arg in c("cost", "effect")) {
    value <- get(arg)
    if (!is.character(value) || length(value) != 1L || is.na(value)) {
      stop(sprintf("`%s` must be the name of one outcome, or NULL.", arg), call. = FALSE)
    }
  }
  described <- if (length(outcomes) == 0L) "it has no outcomes" else
    sprintf("its outcomes are %s", paste(encodeString(outcomes, quote = "\""), collapse = ", "))
  missing_names <- character()
  for (arg in c("cost", "effect")) {
    value <- get(arg)
    if (value %in% outcomes) next
    if (get(paste0("given_", arg))) {
      stop(sprintf("`%s` names \"%s\", which is not an outcome of the run (%s).",
                   arg, value, if (length(outcomes) == 0L) "it has none" else
                     paste(outcomes, collapse = ", ")), call. = FALSE)
    }
    missing_names <- c(missing_names, sprintf("`%s = \"%s\"`", arg, value))
  }
  if (length(missing_names) > 0L) {
    return(list(outcomes = NULL, note = sprintf(
      "No ICER: there is no outcome for %s (%s); name the cost and the effect with `cost` and `effect`.",
      paste(missing_names, collapse = " or "), described)))
  }
  list(outcomes = c(cost, effect), note = NULL)
}

# Incremental cost-effectiveness ratios, with dominance in words (see "ICER
# and dominance" in summary.mervak_outcomes()). icer() divides the
# incremental cost by the incremental effect where that ratio means
# something (a trade-off), NA elsewhere; icer_label() says the comparison
# in words, with `digits` significant digits of the ratio.
icer <- function(incremental_cost, incremental_effect) {
  check_increments(incremental_cost, incremental_effect)
  ratio <- incremental_cost / incremental_effect
  trade_off <- (incremental_effect > 0 & incremental_cost > 0) |
    (incremental_effect < 0 & incremental_cost < 0)
  ifelse(!is.na(trade_off) & trade_off, ratio, NA_real_)
}

icer_label <- function(incremental_cost, incremental_effect, digits = 4L) {
  ratio <- icer(incremental_cost, incremental_effect)
  n <- max(length(incremental_cost), length(incremental_effect))
  dc <- rep_len(incremental_cost, n)
  de <- rep_len(incremental_effect, n)
  label <- rep(NA_character_, n)
  known <- !is.na(dc) & !is.na(de)
  shown <- trimws(formatC(ratio, digits = digits, format = "fg", big.mark = ","))
  label[known & de > 0 & dc > 0] <- paste(shown[known & de > 0 & dc > 0],
                                          "per unit of effect gained")
  label[known & de < 0 & dc < 0] <- paste(shown[known & de < 0 & dc < 0],
                                          "saved per unit of effect lost")
  label[known & ((de > 0 & dc <= 0) | (de == 0 & dc < 0))] <- "dominant"
  label[known & ((de < 0 & dc >= 0) | (de == 0 & dc > 0))] <- "dominated"
  label[known & de == 0 & dc == 0] <- "no difference"
  label
}

check_increments <- function(incremental_cost, incremental_effect) {
  if (!is.numeric(incremental_cost)) {
    stop("`incremental_cost` must be numeric.", call. = FALSE)
  }
  if (!is.numeric(incremental_effect)) {
    stop("`incremental_effect` must be numeric.", call. = FALSE)
  }
}

# Mean differences of every strategy against `reference`, one row per
# strategy and outcome. `mean` is strategies x outcomes; `paired_se` gives
# the standard error of the difference of two strategies' outcome (a vector
# over outcomes), or NULL when there is none.
increments_table <- function(mean, reference, paired_se = NULL) {
  strategies <- rownames(mean)
  outcomes <- colnames(mean)
  rows <- lapply(setdiff(strategies, reference), function(s) {
    data.frame(
      strategy = s, reference = reference, outcome = outcomes,
      difference = unname(mean[s, ] - mean[reference, ]),
      se = if (is.null(paired_se)) NA_real_ else unname(paired_se(s, reference)),
      stringsAsFactors = FALSE
    )
  })
  do.call(rbind, c(list(data.frame(strategy = character(), reference = character(),
                                   outcome = character(), difference = numeric(),
                                   se = numeric())), rows))
}

# One row per strategy other than the reference: its incremental cost and
# effect, the ICER and the comparison in words.
icer_table <- function(mean, reference, cost, effect) {
  others <- setdiff(rownames(mean), reference)
  dc <- unname(mean[others, cost] - mean[reference, cost])
  de <- unname(mean[others, effect] - mean[reference, effect])
  data.frame(strategy = others, reference = rep(reference, length(others)),
             incremental_cost = dc, incremental_effect = de,
             icer = icer(dc, de), comparison = icer_label(dc, de),
             stringsAsFactors = FALSE)
}

#' Net monetary benefit
#'
#' The value of a strategy's effect at a willingness to pay per unit of
#' effect, less its cost: `wtp * effect - cost`. The strategy
#' with the highest net benefit is the one to choose at that willingness to
#' pay.
#'
#' @param cost,effect Mean cost and effect (vectors of the same length).
#' @param wtp One or more amounts per unit of effect.
#' @returns A matrix with one row per element of `cost` and one column per
#'   willingness to pay.
#' @export
#' @examples
#' net_benefit(cost = c(usual = 75000, treatment = 140000),
#'             effect = c(usual = 15.9, treatment = 16.6),
#'             wtp = c(50000, 100000))
net_benefit <- function(cost, effect, wtp) {
  if (!is.numeric(cost) || !is.numeric(effect) || length(cost) != length(effect)) {
    stop("`cost` and `effect` must be numeric vectors of the same length.",
         call. = FALSE)
  }
  if (!is.numeric(wtp) || length(wtp) == 0L) {
    stop("`wtp` must be one or more numbers.", call. = FALSE)
  }
  benefit <- outer(effect, wtp) - cost
  dimnames(benefit) <- list(if (is.null(names(cost))) names(effect) else names(cost),
                            format(wtp, trim = TRUE, scientific = FALSE))
  benefit
}

# The frontier of a summary (see icer_frontier()) in lines: each strategy
# in order of effect with its place on the frontier. Printed for three or
# more strategies, where the comparisons with one reference can mislead.
print_frontier <- function(frontier, effect) {
  if (is.null(frontier) || nrow(frontier) < 3L) return(invisible())
  status <- frontier$status
  words <- rep("not compared (a mean is NA)", nrow(frontier))
  words[status %in% "dominated"] <- paste("dominated by",
                                          frontier$compared_with[status %in% "dominated"])
  words[status %in% "same as"] <- paste("the same cost and effect as",
                                        frontier$compared_with[status %in% "same as"])
  words[status %in% "extendedly dominated"] <-
    "extendedly dominated (a mix of its neighbours on the frontier gains more for the cost)"
  first <- status %in% "frontier" & is.na(frontier$compared_with)
  later <- status %in% "frontier" & !is.na(frontier$compared_with)
  words[first] <- "on the frontier, least effect"
  words[later] <- paste0("on the frontier: ",
                         icer_label(frontier$incremental_cost[later],
                                    frontier$incremental_effect[later]),
                         " vs ", frontier$compared_with[later])
  cat(sprintf("\nFrontier (strategies by %s; each ICER against the one before it on the frontier):\n",
              effect))
  cat(sprintf("  %s  %s\n", format(frontier$strategy), words), sep = "")
  invisible()
}

#' The cost-effectiveness frontier of several strategies
#'
#' The incremental analysis of three or more strategies as modellers report
#' it: the strategies ordered by effect; those that are strongly dominated
#' (another strategy costs no more and gains at least as much effect, one
#' of the two strictly) and those that are extendedly dominated (a mix of
#' their neighbours on the frontier would gain more effect for the same
#' cost: their ICER is higher than the next strategy's) set aside; and the
#' ICER of every strategy left on the frontier against the one before it.
#' At a willingness to pay per unit of effect, the strategy to choose is the
#' last on the frontier whose ICER is at most that amount.
#'
#' A strategy with the same cost and effect as one before it in the order
#' given counts once: it is marked `"same as"` the first. Strategies whose
#' cost or effect is `NA` are left out (status `NA`). [summary()] of
#' simulated and cohort outcomes and of a PSA gives this table beside the
#' comparison with one reference.
#'
#' @param cost,effect Mean cost and effect per strategy (numeric vectors of
#'   the same length).
#' @param strategies The strategies' names; by default the names of `cost`
#'   (or of `effect`), or `"1"`, `"2"`, ... without names.
#' @returns A data frame with one row per strategy, in order of effect (then
#'   cost, then the order given): `strategy`, `cost`, `effect`, `status`
#'   (`"frontier"`, `"dominated"`, `"extendedly dominated"`, `"same as"` or
#'   `NA`), `compared_with` (the strategy before it on the frontier; for a
#'   dominated strategy, one that dominates it; for a repeated one, the
#'   first), `incremental_cost`, `incremental_effect` and `icer` (against
#'   `compared_with`, for strategies on the frontier; `NA` for the first).
#' @export
#' @examples
#' icer_frontier(cost = c(usual = 0, drug_a = 15000, drug_b = 20000),
#'               effect = c(usual = 10, drug_a = 11, drug_b = 12))
icer_frontier <- function(cost, effect, strategies = NULL) {
  if (!is.numeric(cost) || !is.numeric(effect) || length(cost) != length(effect)) {
    stop("`cost` and `effect` must be numeric vectors of the same length.", call. = FALSE)
  }
  n <- length(cost)
  if (is.null(strategies)) strategies <- names(cost) %||% names(effect) %||% as.character(seq_len(n))
  if (!is.character(strategies) || length(strategies) != n || anyNA(strategies) ||
      anyDuplicated(strategies)) {
    stop("`strategies` must give each strategy a name of its own.", call. = FALSE)
  }
  cost <- unname(as.double(cost))
  effect <- unname(as.double(effect))
  status <- compared_with <- rep(NA_character_, n)
  known <- which(!is.na(cost) & !is.na(effect))
  for (i in known) {
    better <- known[cost[known] <= cost[i] & effect[known] >= effect[i] &
                      (cost[known] < cost[i] | effect[known] > effect[i])]
    same <- known[known < i & cost[known] == cost[i] & effect[known] == effect[i]]
    if (length(better) > 0L) {
      # The one that dominates it most cheaply names it.
      status[i] <- "dominated"
      compared_with[i] <- strategies[better[order(cost[better], -effect[better])[1L]]]
    } else if (length(same) > 0L) {
      status[i] <- "same as"
      compared_with[i] <- strategies[same[1L]]
    }
  }
  front <- known[is.na(status[known])]
  front <- front[order(effect[front], cost[front])]
  # Extended dominance: while some ICER along the frontier falls, the
  # strategy before the fall is a worse buy than a mix of its neighbours.
  repeat {
    if (length(front) < 3L) break
    ratios <- diff(cost[front]) / diff(effect[front])
    falls <- which(ratios[-length(ratios)] > ratios[-1L])
    if (length(falls) == 0L) break
    out <- front[falls[1L] + 1L]
    status[out] <- "extendedly dominated"
    front <- setdiff(front, out)
  }
  status[front] <- "frontier"
  incremental_cost <- incremental_effect <- rep(NA_real_, n)
  if (length(front) > 1L) {
    previous <- front[-length(front)]
    later <- front[-1L]
    compared_with[later] <- strategies[previous]
    incremental_cost[later] <- cost[later] - cost[previous]
    incremental_effect[later] <- effect[later] - effect[previous]
  }
  shown <- order(effect, cost, seq_len(n))
  for (i in which(status %in% "extendedly dominated")) {
    # Named by the frontier strategies either side of it.
    after <- front[effect[front] >= effect[i]]
    compared_with[i] <- if (length(after) > 0L) strategies[after[1L]] else NA_character_
  }
  table <- data.frame(strategy = strategies, cost = cost, effect = effect, status = status,
                      compared_with = compared_with, incremental_cost = incremental_cost,
                      incremental_effect = incremental_effect,
                      icer = incremental_cost / incremental_effect,
                      stringsAsFactors = FALSE)[shown, , drop = FALSE]
  rownames(table) <- NULL
  table
}
