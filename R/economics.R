#' Incremental cost-effectiveness ratios, with dominance in words
#'
#' `icer()` divides the incremental cost of a strategy by its incremental
#' effect against a reference, where that ratio means something: when the
#' strategy gains effect at a cost (the ratio is the cost per unit of effect
#' gained) or loses effect and saves cost (the ratio is the saving per unit
#' of effect lost). Where one strategy is better on both counts the ratio
#' is `NA`, and `icer_label()` says so in words instead of showing a
#' negative ratio.
#'
#' The comparisons `icer_label()` gives:
#' * `"dominant"`: costs no more and gains more effect, or costs less for
#'   the same effect;
#' * `"dominated"`: costs no less and gains less effect, or costs more for
#'   the same effect;
#' * `"<ratio> per unit of effect gained"` and `"<ratio> saved per unit of
#'   effect lost"`: the trade-offs;
#' * `"no difference"`: the same cost and effect;
#' * `NA` where either difference is `NA`.
#'
#' @param incremental_cost,incremental_effect Differences in mean cost and
#'   mean effect of strategies against the reference (recycled to a common
#'   length).
#' @param digits Significant digits of the ratios in the labels.
#' @returns `icer()`: a numeric vector of ratios, `NA` where no ratio
#'   applies. `icer_label()`: a character vector.
#' @export
#' @examples
#' icer(c(5000, -200, 300, -4000), c(0.5, 0.1, -0.2, -0.1))
#' icer_label(c(5000, -200, 300, -4000), c(0.5, 0.1, -0.2, -0.1))
icer <- function(incremental_cost, incremental_effect) {
  check_increments(incremental_cost, incremental_effect)
  ratio <- incremental_cost / incremental_effect
  trade_off <- (incremental_effect > 0 & incremental_cost > 0) |
    (incremental_effect < 0 & incremental_cost < 0)
  ifelse(!is.na(trade_off) & trade_off, ratio, NA_real_)
}

#' @rdname icer
#' @export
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
