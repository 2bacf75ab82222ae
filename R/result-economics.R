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
